// The web backend's side in JavaScript: calls from web_backend.cpp to the page's object
// Module.zidurizPage (web/page.js). Linked with --js-library.
//
// The two that wait (next frame, sleep) suspend the program with ASYNCIFY until the page's
// promise resolves, and resume it as a callback of the runtime's own, so that an exit() in
// the resumed program ends the run quietly rather than as an uncaught error in the page.
mergeInto(LibraryManager.library, {
  ziduriz_page_next_frame__deps: ['$callUserCallback'],
  ziduriz_page_next_frame: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      Module['zidurizPage'].nextFrame().then(function() { callUserCallback(wakeUp); });
    });
  },
  ziduriz_page_sleep__deps: ['$callUserCallback'],
  ziduriz_page_sleep: function(ms) {
    return Asyncify.handleSleep(function(wakeUp) {
      Module['zidurizPage'].sleep(ms).then(function() { callUserCallback(wakeUp); });
    });
  },
  ziduriz_page_present: function(rgba, width, height) {
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
    Module['zidurizPage'].present(new ImageData(bytes, width, height));
  },
  ziduriz_page_set_mode: function(mode) {
    Module['zidurizPage'].setMode(mode);
  },
  ziduriz_page_paused: function(paused) {
    Module['zidurizPage'].paused(!!paused);
  },
  ziduriz_page_held: function(pass) {
    Module['zidurizPage'].held(pass);
  },
  ziduriz_page_toggle_fullscreen: function() {
    Module['zidurizPage'].toggleFullscreen();
  },
  ziduriz_page_finish: function(completed) {
    Module['zidurizPage'].finish(!!completed);
  },
});
