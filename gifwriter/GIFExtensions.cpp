/*
 * Writes the GIF extension blocks a frame carries and copies them from one frame to another. Every
 * SaveToStream starts with the base class's 0x21 introducer and label, then adds its own body,
 * ending in a zero-length terminator where the block uses sub-blocks. A graphic control extension
 * keeps its frame's firstControl_ and hasTransparency_ fields in step: construction registers it
 * when the frame has none, and destruction undoes that. CloneFor builds a fresh extension bound to
 * the target frame, so that registration runs for the new frame.
 */
#include "gifwriter/GIFExtensions.h"

#include <cstring>

#include "gifwriter/GIFStream.h"
#include "gifwriter/GifAnimation.h"

// The frame may be null; the item then has no image either.
TGIFExtension::TGIFExtension(TGIFSubImage* frame)
    : TGIFItem(frame ? frame->Image() : nullptr), frame_(frame) {}

void TGIFExtension::SaveToStream(std::ostream& stream) {
  // 0x21 introduces every GIF extension; subclasses call this first and then append their body.
  const std::uint8_t bytes[2] = {0x21, ExtensionLabel()};
  WriteStreamBytes(stream, bytes, 2);
}

// ---- TGIFGraphicControlExtension ----

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame)
    : TGIFExtension(frame) {
  // Only the first graphic control built for a frame becomes its firstControl_, which rendering
  // reads transparency from; later ones leave it alone.
  if (frame && !frame->firstControl_) frame->firstControl_ = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  TGIFSubImage* frame = OwnerFrame();
  if (!frame) return;
  // Destroying a control whose transparent bit is set clears the frame's transparency flag.
  if (TransparentFlag()) frame->hasTransparency_ = false;
  if (frame->firstControl_ == this) frame->firstControl_ = nullptr;
}

void TGIFGraphicControlExtension::SetTransparentFlag(bool value) {
  // The frame's flag follows the latest call, while bit 0 of the packed byte stores it for
  // writing.
  if (OwnerFrame()) OwnerFrame()->hasTransparency_ = value;
  packed_ = value ? packed_ | 0x01 : packed_ & ~0x01;
}

void TGIFGraphicControlExtension::SetTransparentIndex(std::uint8_t value) {
  // With no frame the count is 0 and any index is kept; with a 16-colour map, 20 warns and stores
  // 0.
  int count = OwnerFrame() ? OwnerFrame()->EffectiveColorMap().Count() : 0;
  if (count == 0 || value < count) {
    transparentIndex_ = value;
  } else {
    ReportWarning(1, "Invalid color index");
    transparentIndex_ = 0;
  }
}

void TGIFGraphicControlExtension::SaveToStream(std::ostream& stream) {
  TGIFExtension::SaveToStream(stream);
  // Block size 4, packed byte, delay low byte first (300 = 0x012C gives 0x2C, 0x01), transparent
  // index, terminator.
  const std::uint8_t body[6] = {4,
                                packed_,
                                static_cast<std::uint8_t>(delay_ & 0xFF),
                                static_cast<std::uint8_t>(delay_ >> 8),
                                transparentIndex_,
                                0};
  WriteStreamBytes(stream, body, sizeof body);
}

std::unique_ptr<TGIFExtension> TGIFGraphicControlExtension::CloneFor(TGIFSubImage* frame) const {
  auto copy = std::make_unique<TGIFGraphicControlExtension>(frame);
  // The packed byte is copied directly, so the target frame's transparency flag is not set here.
  copy->packed_ = packed_;
  copy->delay_ = delay_;
  copy->transparentIndex_ = transparentIndex_;
  return copy;
}

// ---- TGIFApplicationExtension ----

void TGIFApplicationExtension::SaveToStream(std::ostream& stream) {
  TGIFExtension::SaveToStream(stream);
  // 11 is the size of the identifier sub-block that follows.
  WriteStreamByte(stream, 11);
  WriteStreamBytes(stream, Identifier.data(), Identifier.size());
  WriteDataBlocks(stream);
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
  // "NETSCAPE2.0" is exactly 11 characters, so no terminating null is copied.
  std::memcpy(Identifier.data(), "NETSCAPE2.0", 11);
}

void TGIFAppExtNSLoop::WriteDataBlocks(std::ostream& stream) {
  // Sub-block of 3 bytes with id 1, followed by the loop count.
  const std::uint8_t loop[2] = {3, 1};
  WriteStreamBytes(stream, loop, 2);
  WriteStreamWord(stream, LoopCount);
  // The buffer sub-block is only written for a non-zero size: length 5, id 2, then four bytes, low
  // byte first.
  if (BufferSize != 0) {
    const std::uint8_t buffer[6] = {5,
                                    2,
                                    static_cast<std::uint8_t>(BufferSize),
                                    static_cast<std::uint8_t>(BufferSize >> 8),
                                    static_cast<std::uint8_t>(BufferSize >> 16),
                                    static_cast<std::uint8_t>(BufferSize >> 24)};
    WriteStreamBytes(stream, buffer, sizeof buffer);
  }
  WriteStreamByte(stream, 0);
}

std::unique_ptr<TGIFExtension> TGIFAppExtNSLoop::CloneFor(TGIFSubImage* frame) const {
  auto copy = std::make_unique<TGIFAppExtNSLoop>(frame);
  copy->Identifier = Identifier;
  copy->LoopCount = LoopCount;
  copy->BufferSize = BufferSize;
  return copy;
}

// ---- TGIFCommentExtension ----

void TGIFCommentExtension::SaveToStream(std::ostream& stream) {
  TGIFExtension::SaveToStream(stream);
  // Text is split into sub-blocks of at most 255 bytes: 600 characters give 255, 255 and 90. Empty
  // text writes only the terminator.
  for (std::size_t at = 0; at < Text.size(); at += 255) {
    std::size_t n = std::min<std::size_t>(255, Text.size() - at);
    WriteStreamByte(stream, static_cast<std::uint8_t>(n));
    WriteStreamBytes(stream, Text.data() + at, n);
  }
  WriteStreamByte(stream, 0);
}

std::unique_ptr<TGIFExtension> TGIFCommentExtension::CloneFor(TGIFSubImage* frame) const {
  return std::make_unique<TGIFCommentExtension>(frame, Text);
}
