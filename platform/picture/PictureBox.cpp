/*
 * Owns the view's bitmap and the picture bitmap wrapping it, re-wrapping on Update so the wrap
 * follows size changes. Fans change and destruction notices out to callbacks kept by handle.
 */
#include "platform/picture/PictureBox.h"

namespace pic {

TPictureBox::TPictureBox() : bitmap_(0, 0, vcl::TPixelFormat::pf24bit) {
  picBitmap_.Wrap(bitmap_);
}

TPictureBox::~TPictureBox() {
  Notify(true);
}

void TPictureBox::Update() {
  picBitmap_.Wrap(bitmap_);
  Notify(false);
}

int TPictureBox::RegisterNotify(TViewNotify callback) {
  // Handles start at 1 and only grow, so a removed handle is never handed out again.
  int handle = nextHandle_++;
  notify_.emplace(handle, std::move(callback));
  return handle;
}

void TPictureBox::UnregisterNotify(int handle) {
  notify_.erase(handle);
}

void TPictureBox::Notify(bool destroying) {
  // A callback may unregister itself, so walk a copy.
  auto callbacks = notify_;
  for (auto& [handle, callback] : callbacks) callback(this, destroying);
}

}  // namespace pic
