// Until this writer is built, its save raises a clear error rather than writing nothing.
#include "writers/Jpeg2000Writer.h"

void EncodeJpeg2000(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, int,
                    TPicWriterProgress&) {
  WriterNotBuilt("JPEG 2000");
}
