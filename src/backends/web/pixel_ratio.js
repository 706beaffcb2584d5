// The drawing buffer follows the device's pixel ratio up to 2: a phone at ratio 3 would draw
// 2.25 times the pixels of ratio 2 (nine times those of ratio 1) for a picture the eye hardly
// tells apart, and lose frames for it. SDL sizes the canvas by this function.
mergeInto(LibraryManager.library, {
  emscripten_get_device_pixel_ratio__sig: 'd',
  emscripten_get_device_pixel_ratio: function () {
    return Math.min(typeof devicePixelRatio === 'number' ? devicePixelRatio : 1, 2);
  },
});
