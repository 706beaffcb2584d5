// Start-up of the browser build, run before the game's main():
// - the page's address gives a few of the game's options, those a player may use:
//   ?autoplay&seed=3&autoplay-errors=0.2 runs `keyswarm --autoplay --seed 3
//   --autoplay-errors 0.2`; any other option (a command such as `args=prefs+set+...`) is
//   refused with a notice, so that a link cannot change the stored progress. A script that
//   runs before the page (a test's) may set Module.ksCommand to the words of a command
//   (['prefs', 'dump']);
// - (without WebGL2 the page itself says so and does not load this script); a failed
//   download of the .wasm or the packed assets is shown on the page; a loading bar counts
//   both downloads;
// - only one tab plays: the others wait (Web Lock), saying so, and read and write nothing
//   until the playing tab closes;
// - the data folder /data is mounted on IndexedDB and read back before the game starts;
//   a browser that refuses storage gets a notice and the game keeps its data in memory. A
//   copy out to IndexedDB deletes only the files this tab deleted itself;
// - each scene the player goes into is a history entry: the browser's back button goes back
//   inside the game (as its back key);
// - sound starts with the first touch, click or key (the browsers' rule);
// - the title's progress menu exports to a download and imports a file from the picker;
// - the game's LANG is the browser's language;
// - once the game runs, the service worker (sw.js) is registered: it keeps the page's files
//   for the next visit, also offline.
var Module = typeof Module !== 'undefined' ? Module : {};

Module.canvas = document.getElementById('canvas');

// ---- the page's own screens ----

function ksShow(id, shown) {
  document.getElementById(id).classList.toggle('shown', shown);
}

// Shown instead of a black page for ever when the game cannot start (or, `always`, when it
// stops on an abort while it runs).
Module.ksFail = function (reason, always) {
  if (Module.ksFailed || (Module.ksRunning && !always)) return;
  Module.ksFailed = true;
  ksShow('loading', false);
  ksShow('busy', false);
  document.querySelector('#failed .reason').textContent = reason;
  ksShow('failed', true);
  console.error('keyswarm: ' + reason);
};

function ksDownloadFailed(what) {
  Module.ksFail('The game\'s files could not be downloaded (' + what + '). Check the ' +
    'connection and reload the page.');
}

window.addEventListener('error', function (e) {
  const text = String(e.message || e.error || 'unknown error');
  if (/keyswarm\.data/.test(text)) ksDownloadFailed('keyswarm.data: ' + text);
  else Module.ksFail('The game stopped while starting: ' + text);
});
window.addEventListener('unhandledrejection', function (e) {
  Module.ksFail('The game stopped while starting: ' + String(e.reason));
});
Module.onAbort = function (what) {
  Module.ksFail('The game stopped: ' + String(what), true);
};

Module.ksStorageRefused = function (why) {
  Module.ksDataMounted = false;
  var notice = document.getElementById('notice');
  notice.textContent = 'This browser does not keep the game\'s data (' + why +
    '): you can play, but progress is lost when the page closes.';
  notice.style.display = 'block';
  console.warn('keyswarm: ' + why);
};

// The game's log lines go to stderr: they are information, not console warnings.
Module.print = function (text) { console.log(text); };
Module.printErr = function (text) { console.log(text); };

// ---- the address's options ----

// The options a player may give in the address, each with the test of its value.
var ksAddressOptions = {
  'autoplay': function (v) { return v === ''; },
  'seed': function (v) { return /^[0-9]{1,9}$/.test(v); },
  'autoplay-errors': function (v) { return /^(0(\.[0-9]{1,6})?|1(\.0{1,6})?)$/.test(v); },
};

Module.arguments = ['--data-dir', '/data'];
Module.ksRefusedOptions = [];
if (Array.isArray(Module.ksCommand)) {
  Module.arguments = Module.arguments.concat(Module.ksCommand.map(String));
} else {
  new URLSearchParams(window.location.search).forEach(function (value, key) {
    var ok = Object.prototype.hasOwnProperty.call(ksAddressOptions, key) &&
      ksAddressOptions[key](value);
    if (!ok) {
      Module.ksRefusedOptions.push(key);
      return;
    }
    Module.arguments.push('--' + key);
    if (value !== '') Module.arguments.push(value);
  });
}
if (Module.ksRefusedOptions.length > 0) {
  var ksNotice = document.getElementById('notice');
  ksNotice.textContent = 'The address\'s option ' + Module.ksRefusedOptions.join(', ') +
    ' is not taken: the game starts without it.';
  ksNotice.style.display = 'block';
  console.log('keyswarm: address options refused: ' + Module.ksRefusedOptions.join(', '));
  setTimeout(function () { ksNotice.style.display = 'none'; }, 6000);
}

// ---- the loading bar ----

var ksLoaded = { wasm: 0, data: 0 };
var ksExpected = Number(document.getElementById('loading').dataset.bytes) || 0;

function ksShowProgress() {
  var got = ksLoaded.wasm + ksLoaded.data;
  var total = ksExpected > 0 ? ksExpected : got;
  var percent = total > 0 ? Math.min(100, Math.floor(got * 100 / total)) : 0;
  document.querySelector('#loading .fill').style.width = percent + '%';
  document.querySelector('#loading .percent').textContent = percent + '%';
  Module.ksPercent = percent;
}

// Emscripten's packed-asset download reports here as it goes.
Module.setStatus = function () {
  var downloads = Module.dataFileDownloads || {};
  var loaded = 0;
  for (var url in downloads) loaded += downloads[url].loaded;
  ksLoaded.data = loaded;
  ksShowProgress();
};

// The .wasm, fetched here to count its bytes for the bar.
Module.instantiateWasm = function (imports, receiveInstance) {
  var file = typeof locateFile === 'function' ? locateFile('keyswarm.wasm') : 'keyswarm.wasm';
  fetch(file, { credentials: 'same-origin' }).then(function (response) {
    if (!response.ok) throw new Error('keyswarm.wasm: ' + response.status + ' ' + response.statusText);
    if (!response.body) return response.arrayBuffer();
    var reader = response.body.getReader();
    var parts = [];
    var pump = function () {
      return reader.read().then(function (r) {
        if (r.done) return new Blob(parts).arrayBuffer();
        parts.push(r.value);
        ksLoaded.wasm += r.value.length;
        ksShowProgress();
        return pump();
      });
    };
    return pump();
  }, function (e) {
    throw new Error('keyswarm.wasm: ' + String(e.message || e));
  }).then(function (bytes) {
    return WebAssembly.instantiate(bytes, imports);
  }).then(function (result) {
    receiveInstance(result.instance, result.module);
  }).catch(function (e) {
    var text = String(e.message || e);
    if (/^keyswarm\.wasm/.test(text)) ksDownloadFailed(text);
    else Module.ksFail('The game\'s code could not start: ' + text);
  });
  return {};
};

// ---- one playing tab ----

// Runs `start` once this tab holds the game's lock; meanwhile the tab says it waits.
function ksWhenOnlyTab(start) {
  if (!navigator.locks) {
    start();
    return;
  }
  var held = function () {
    Module.ksWaitingForTab = false;
    ksShow('busy', false);
    start();
    return new Promise(function () {});  // kept until the tab closes
  };
  navigator.locks.request('keyswarm-game', { ifAvailable: true }, function (lock) {
    if (lock) return held();
    Module.ksWaitingForTab = true;
    ksShow('loading', false);
    ksShow('busy', true);
    navigator.locks.request('keyswarm-game', held);
    return undefined;
  });
}

// ---- the data folder ----

// Files and folders under /data this tab deleted or renamed away since its last copy out.
Module.ksDeleted = new Set();

function ksNoteGone(path) {
  var full = PATH_FS.resolve(path);
  if (full.indexOf('/data/') === 0) Module.ksDeleted.add(full);
}

function ksTrackDeletes() {
  ['unlink', 'rmdir'].forEach(function (name) {
    var op = FS[name];
    FS[name] = function (path) {
      var r = op.apply(FS, arguments);
      ksNoteGone(path);
      return r;
    };
  });
  var rename = FS.rename;
  FS.rename = function (from) {
    var r = rename.apply(FS, arguments);
    ksNoteGone(from);
    return r;
  };
  // A copy out removes from IndexedDB only what this tab deleted: a file that is there but
  // was never seen here (another tab's, or one written while this tab was open) stays. After
  // an imported progress replaced the folder (Module.ksMirrorAll), everything the folder
  // lacks is the tab's own deletion: IndexedDB becomes the folder exactly.
  var reconcile = IDBFS.reconcile;
  IDBFS.reconcile = function (src, dst, callback) {
    if (dst.type !== 'remote') return reconcile(src, dst, callback);
    var deleted = Module.ksDeleted;
    var mirror = Module.ksMirrorAll === true;
    Module.ksDeleted = new Set();
    Module.ksMirrorAll = false;
    var kept = {};
    Object.keys(dst.entries).forEach(function (key) {
      if (mirror || src.entries[key] || deleted.has(key)) kept[key] = dst.entries[key];
    });
    return reconcile(src, Object.assign({}, dst, { entries: kept }), function (err) {
      if (err) {
        deleted.forEach(function (key) { Module.ksDeleted.add(key); });
        if (mirror) Module.ksMirrorAll = true;
      }
      callback(err);
    });
  };
}

function ksMountDataFolder(done) {
  try {
    if (typeof indexedDB === 'undefined' || indexedDB === null)
      throw new Error('no IndexedDB');
    FS.mount(IDBFS, {}, '/data');
  } catch (e) {
    Module.ksStorageRefused(String(e.message || e));
    done();
    return;
  }
  ksTrackDeletes();
  FS.syncfs(true, function (err) {
    if (err) Module.ksStorageRefused('reading browser storage failed: ' + err);
    else Module.ksDataMounted = true;
    done();
  });
}

Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  FS.mkdir('/data');
  addRunDependency('ks-data');
  ksWhenOnlyTab(function () {
    ksMountDataFolder(function () { removeRunDependency('ks-data'); });
  });
});

// ---- scenes and the browser's history ----

// The scenes the player went into, the last one showing; history.state holds the same list
// for each entry.
var ksScenes = null;
var ksOwnMoves = 0;  // history moves made here, whose popstate is not the player's

Module.ksSceneStarted = function (scene) {
  if (!Module.ksRunning) {
    Module.ksRunning = true;
    ksShow('loading', false);
  }
  if (ksScenes === null) ksScenes = (history.state && history.state.ksScenes) || [];
  var at = ksScenes.lastIndexOf(scene);
  if (ksScenes.length === 0) {
    ksScenes = [scene];
    history.replaceState({ ksScenes: ksScenes }, '');
  } else if (at === ksScenes.length - 1) {
    // the same scene again (a replay)
  } else if (at >= 0) {
    // The game went back by itself (its back key or button): so does the history.
    ++ksOwnMoves;
    history.go(at - (ksScenes.length - 1));
    ksScenes = ksScenes.slice(0, at + 1);
  } else {
    ksScenes = ksScenes.concat([scene]);
    history.pushState({ ksScenes: ksScenes }, '');
  }
};

window.addEventListener('popstate', function (e) {
  if (ksOwnMoves > 0) {
    --ksOwnMoves;
    return;
  }
  if (ksScenes === null) return;
  var now = (e.state && e.state.ksScenes) || [];
  if (now.length < ksScenes.length) {
    ksScenes = now.length > 0 ? now : ksScenes.slice(0, 1);
    if (typeof _ks_browser_back === 'function') _ks_browser_back();
  } else if (now.length > ksScenes.length) {
    // Forward: the game cannot go there again; stay.
    ++ksOwnMoves;
    history.go(ksScenes.length - now.length);
  }
});

// ---- sound ----

// Emscripten resumes SDL's audio context on touchstart, which browsers do not count as the
// player's gesture; touchend and pointerup are.
function ksResumeAudio() {
  var ctx = Module.SDL2 && Module.SDL2.audioContext;
  if (ctx && ctx.state === 'suspended') ctx.resume();
}
['touchend', 'pointerup', 'click', 'keydown'].forEach(function (type) {
  window.addEventListener(type, ksResumeAudio, { capture: true, passive: true });
});

// ---- the progress file: a download and the file picker ----

// The exported file, handed to the browser as a download.
Module.ksDownload = function (path, name) {
  var blob = new Blob([FS.readFile(path)], { type: 'application/x-tar' });
  var a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(function () { URL.revokeObjectURL(a.href); }, 60000);
};

// A chosen file is read only up to this size (a progress file is far smaller).
var ksMaxPickedBytes = 256 << 20;
var ksPicker = null;
var ksPicked = null;  // { name } once read in, or { name, error }; taken by the game
var ksReleaseOpenedPicker = -Infinity;  // when the end of a touch on the button last did

// Printable, and short enough for the game's message.
function ksShownName(name) {
  var shown = String(name).replace(/[\u0000-\u001f\u007f]/g, '?');
  return shown.length > 120 ? shown.slice(0, 117) + '...' : shown;
}

function ksPickerInput() {
  if (ksPicker) return ksPicker;
  ksPicker = document.createElement('input');
  ksPicker.type = 'file';
  ksPicker.accept = '.tar,application/x-tar';
  ksPicker.style.display = 'none';
  ksPicker.addEventListener('change', function () {
    var file = ksPicker.files && ksPicker.files[0];
    if (!file) return;
    var name = ksShownName(file.name);
    if (file.size > ksMaxPickedBytes) {
      ksPicked = { name: name, error: name + ': larger than ' + (ksMaxPickedBytes >> 20) +
        ' MB, not a Keyswarm progress file' };
      return;
    }
    file.arrayBuffer().then(function (bytes) {
      ksPicked = { name: name, bytes: new Uint8Array(bytes) };
    }, function (e) {
      ksPicked = { name: name, error: name + ': cannot be read (' + String(e.message || e) + ')' };
    });
  });
  document.body.appendChild(ksPicker);
  return ksPicker;
}

function ksShowPicker() {
  var input = ksPickerInput();
  input.value = '';
  input.click();
}

// The game's import: opens the picker, unless the end of the touch on the game's button
// that made this import just did.
Module.ksOpenPicker = function () {
  var opened = performance.now() - ksReleaseOpenedPicker < 1000;
  ksReleaseOpenedPicker = -Infinity;
  if (!opened) ksShowPicker();
};

// The file the player chose, written to `path` for the game; null until one was read in.
Module.ksTakePicked = function (path) {
  var picked = ksPicked;
  if (!picked) return null;
  ksPicked = null;
  if (!picked.error) {
    try {
      FS.writeFile(path, picked.bytes);
    } catch (e) {
      return { name: picked.name, error: picked.name + ': cannot be copied in (' + e + ')' };
    }
  }
  return picked;
};

// While a touch holds the game's import button (Module.ksPickerHeld, fractions of the
// canvas), the end of that touch over the button opens the picker in its own handler: the
// browsers open a picker only there, in the player's gesture.
Module.ksPickerHeld = null;
function ksOpenPickerOnRelease(e) {
  var held = Module.ksPickerHeld;
  if (!held) return;
  var at = e.changedTouches ? e.changedTouches[0] : e;
  var box = Module.canvas.getBoundingClientRect();
  if (!at || box.width <= 0 || box.height <= 0) return;
  var x = (at.clientX - box.left) / box.width, y = (at.clientY - box.top) / box.height;
  Module.ksPickerHeld = null;
  if (x < held.x0 || x > held.x1 || y < held.y0 || y > held.y1) return;
  ksShowPicker();
  ksReleaseOpenedPicker = performance.now();
  Module.ksPickerOpenedOnRelease = (Module.ksPickerOpenedOnRelease || 0) + 1;
}
['touchend', 'pointerup', 'mouseup'].forEach(function (type) {
  window.addEventListener(type, ksOpenPickerOnRelease, { capture: true, passive: true });
});

// ---- the player's language ----

// The game picks its texts from LANG, as on a desktop: the browser's language (zh-CN gives
// zh_CN.UTF-8).
Module.preRun.push(function () {
  var lang = String(navigator.language || '');
  if (/^[A-Za-z]{2,3}([-_][A-Za-z0-9]{1,8})*$/.test(lang)) {
    ENV.LANG = lang.replace(/-/g, '_') + '.UTF-8';
  }
});

// ---- after start ----

// Set once main() has returned: at once after a command (prefs dump), or when the game's
// frames have been handed to the browser.
Module.postRun = Module.postRun || [];
Module.postRun.push(function () {
  Module.ksMainReturned = true;
  ksShow('loading', false);
  if ('serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
    navigator.serviceWorker.register('sw.js').catch(function (e) {
      console.log('keyswarm: no offline copy (' + String(e.message || e) + ')');
    });
  }
});
