// Until this writer is built, its save raises a clear error rather than writing nothing.
#include "writers/PxmWriter.h"

void EncodePxm(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, TPicWriterProgress&) {
  WriterNotBuilt("PXM");
}
