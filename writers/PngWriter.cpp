// Until this writer is built, its save raises a clear error rather than writing nothing.
#include "writers/PngWriter.h"

void EncodePng(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, const pic::TPicMask*,
               TPicWriterProgress&) {
  WriterNotBuilt("PNG");
}
