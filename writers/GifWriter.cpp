// Until this writer is built, its save raises a clear error rather than writing nothing.
#include "writers/GifWriter.h"

void EncodeGif(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, TPicWriterProgress&) {
  WriterNotBuilt("GIF");
}
