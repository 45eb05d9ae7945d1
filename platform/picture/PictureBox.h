// The picture view: a VCL bitmap, the picture bitmap that works on its pixels, a resolution,
// and a list of callbacks told when the bitmap changed or the view goes away. Headless: the
// view draws nothing.
#pragma once

#include <functional>
#include <map>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"

namespace pic {

using TPicProgressEvent = std::function<void(vcl::TObject* sender, int per)>;
using TNotifyEvent = std::function<void(vcl::TObject* sender)>;

class TPictureBox;
// Called with (view, destroying).
using TViewNotify = std::function<void(TPictureBox* view, bool destroying)>;

class TPictureBox : public vcl::TComponent {
 public:
  TPictureBox();
  ~TPictureBox() override;

  vcl::TBitmap& Bitmap() { return bitmap_; }
  // Wraps Bitmap(); never none for this view.
  TPicBitmap* PicBitmap() { return &picBitmap_; }

  // Re-reads the bitmap after the caller changed it and tells every registered callback.
  void Update();

  int DpiX() const { return dpiX_; }
  int DpiY() const { return dpiY_; }
  // 0 is ignored: the view keeps its resolution.
  void SetDpiX(int dpi) {
    if (dpi != 0) dpiX_ = dpi;
  }
  void SetDpiY(int dpi) {
    if (dpi != 0) dpiY_ = dpi;
  }

  // Returns a handle for Unregister.
  int RegisterNotify(TViewNotify callback);
  void UnregisterNotify(int handle);

  // Handed to the IO object when it is made.
  TPicProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

 private:
  void Notify(bool destroying);

  vcl::TBitmap bitmap_;
  TPicBitmap picBitmap_;
  int dpiX_ = 0;
  int dpiY_ = 0;
  std::map<int, TViewNotify> notify_;
  int nextHandle_ = 1;
};

using TPictureView = TPictureBox;

}  // namespace pic
