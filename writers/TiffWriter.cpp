// Until this writer is built, its save raises a clear error rather than writing nothing.
#include "writers/TiffWriter.h"

void EncodeTiff(vcl::TStream&, bool, const pic::TPicBitmap*, TIOParamsVals&, TPicWriterProgress&) {
  WriterNotBuilt("TIFF");
}
