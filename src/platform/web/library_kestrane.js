// Standard output and standard error of an engine instance, byte for byte, to the page:
// the console texts carry "\r", "\b" and "\n\r" as they are, which the runtime's own
// line-by-line printing would not keep.
mergeInto(LibraryManager.library, {
  fd_write: function (fd, iov, iovcnt, pnum) {
    var total = 0;
    for (var i = 0; i < iovcnt; i++) {
      var ptr = HEAP32[(iov + i * 8) >> 2];
      var len = HEAP32[(iov + i * 8 + 4) >> 2];
      if (len > 0) Module.kestraneHost.output(fd, HEAPU8.slice(ptr, ptr + len));
      total += len;
    }
    HEAP32[pnum >> 2] = total;
    return 0;
  },
});
