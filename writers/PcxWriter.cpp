// Until these writers are built, their saves raise a clear error rather than writing nothing.
#include "writers/PcxWriter.h"

void EncodePcx(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, TPicWriterProgress&) {
  WriterNotBuilt("PCX");
}

void EncodeDcx(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, TPicWriterProgress&) {
  WriterNotBuilt("DCX");
}
