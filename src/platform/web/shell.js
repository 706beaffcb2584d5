// Start-up of the browser build, run before the game's main():
// - the page's address gives the game's options: ?autoplay&seed=3 runs
//   `keyswarm --autoplay --seed 3`; ?args=prefs+dump passes its words as they are
//   (`keyswarm prefs dump`, printed to the console);
// - the data folder /data is mounted on IndexedDB and read back before the game starts;
//   a browser that refuses storage gets a notice and the game keeps its data in memory.
var Module = typeof Module !== 'undefined' ? Module : {};

Module.canvas = document.getElementById('canvas');
Module.arguments = ['--data-dir', '/data'];
new URLSearchParams(window.location.search).forEach(function (value, key) {
  if (key === 'args') {
    Module.arguments = Module.arguments.concat(value.split(' ').filter(Boolean));
    return;
  }
  Module.arguments.push('--' + key);
  if (value !== '') Module.arguments.push(value);
});

Module.ksStorageRefused = function (why) {
  Module.ksDataMounted = false;
  var notice = document.getElementById('notice');
  notice.textContent = 'This browser does not keep the game\'s data (' + why +
    '): you can play, but progress is lost when the page closes.';
  notice.style.display = 'block';
  console.warn('keyswarm: ' + why);
};

Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  FS.mkdir('/data');
  try {
    if (typeof indexedDB === 'undefined' || indexedDB === null)
      throw new Error('no IndexedDB');
    FS.mount(IDBFS, {}, '/data');
  } catch (e) {
    Module.ksStorageRefused(String(e.message || e));
    return;
  }
  addRunDependency('ks-data');
  FS.syncfs(true, function (err) {
    if (err) Module.ksStorageRefused('reading browser storage failed: ' + err);
    else Module.ksDataMounted = true;
    removeRunDependency('ks-data');
  });
});

// Set once main() has returned: at once after a command (prefs dump), or when the game's
// frames have been handed to the browser.
Module.postRun = Module.postRun || [];
Module.postRun.push(function () {
  Module.ksMainReturned = true;
});
