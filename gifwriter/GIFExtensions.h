// The extension blocks a frame carries in front of its image descriptor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gifwriter/GIFColorMap.h"

class TGIFExtension : public TGIFItem {
 public:
  explicit TGIFExtension(TGIFSubImage* frame);
  TGIFSubImage* OwnerFrame() const { return frame_; }
  int RequiredVersion() const override { return 2; }
  virtual std::uint8_t ExtensionLabel() const = 0;
  // Writes the introducer and the label.
  void SaveToStream(std::ostream& stream) override;
  // A copy of this extension made for another frame.
  virtual std::unique_ptr<TGIFExtension> CloneFor(TGIFSubImage* frame) const = 0;

 private:
  TGIFSubImage* frame_;
};

class TGIFGraphicControlExtension : public TGIFExtension {
 public:
  explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
  ~TGIFGraphicControlExtension() override;
  std::uint8_t ExtensionLabel() const override { return 0xF9; }
  void SaveToStream(std::ostream& stream) override;
  std::unique_ptr<TGIFExtension> CloneFor(TGIFSubImage* frame) const override;

  bool TransparentFlag() const { return packed_ & 0x01; }
  void SetTransparentFlag(bool value);
  std::uint8_t TransparentIndex() const { return transparentIndex_; }
  // Checked against the frame's colour map: an index beyond a non-empty map stores 0.
  void SetTransparentIndex(std::uint8_t value);
  std::uint16_t FrameDelay() const { return delay_; }
  void SetFrameDelay(std::uint16_t value) { delay_ = value; }
  bool UserInputFlag() const { return packed_ & 0x02; }
  std::uint8_t DisposalMethod() const { return (packed_ & 0x1C) >> 2; }
  void SetDisposalMethod(std::uint8_t value) {
    packed_ = static_cast<std::uint8_t>((packed_ & 0xE3) | ((value << 2) & 0x1C));
  }
  std::uint8_t PackedFields() const { return packed_; }

 private:
  std::uint8_t packed_ = 0;
  std::uint16_t delay_ = 0;
  std::uint8_t transparentIndex_ = 0;
};

class TGIFApplicationExtension : public TGIFExtension {
 public:
  explicit TGIFApplicationExtension(TGIFSubImage* frame) : TGIFExtension(frame) {}
  std::uint8_t ExtensionLabel() const override { return 0xFF; }
  void SaveToStream(std::ostream& stream) override;
  // 8 bytes of application identifier and 3 of authentication code.
  std::array<std::uint8_t, 11> Identifier{};

 protected:
  virtual void WriteDataBlocks(std::ostream& stream) = 0;
};

// The "NETSCAPE2.0" looping block.
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
 public:
  explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
  std::unique_ptr<TGIFExtension> CloneFor(TGIFSubImage* frame) const override;
  std::uint16_t LoopCount = 0;  // 0 repeats for ever
  std::uint32_t BufferSize = 0;

 protected:
  void WriteDataBlocks(std::ostream& stream) override;
};

// A comment block, as files read from elsewhere carry them; the optimiser drops it.
class TGIFCommentExtension : public TGIFExtension {
 public:
  TGIFCommentExtension(TGIFSubImage* frame, std::string text)
      : TGIFExtension(frame), Text(std::move(text)) {}
  std::uint8_t ExtensionLabel() const override { return 0xFE; }
  void SaveToStream(std::ostream& stream) override;
  std::unique_ptr<TGIFExtension> CloneFor(TGIFSubImage* frame) const override;
  std::string Text;
};
