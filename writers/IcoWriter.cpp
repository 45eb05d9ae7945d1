// Until this writer is built, its save raises a clear error rather than writing nothing.
#include "writers/IcoWriter.h"

void EncodeIco(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, const int*, const TIconSize*,
               int, TPicWriterProgress&) {
  WriterNotBuilt("ICO");
}
