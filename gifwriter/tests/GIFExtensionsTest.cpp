/*
 * Checks the bytes written by the graphic control and loop extensions, which control extension a
 * frame takes as its first, and how an out-of-range transparent index is handled.
 * giftest::ItemBytes gives the bytes each item writes.
 */
#include <gtest/gtest.h>

#include "gifwriter/tests/GIFTestUtil.h"

using giftest::Bytes;

TEST(GIFExtensions, GraphicControlBytes) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  TGIFGraphicControlExtension gce(&frame);
  // A default control extension has zero flags, delay and transparent index, in 4 data bytes and a
  // terminator.
  EXPECT_EQ(giftest::ItemBytes(gce), (Bytes{0x21, 0xF9, 4, 0, 0, 0, 0, 0}));
  gce.SetFrameDelay(10);
  EXPECT_EQ(giftest::ItemBytes(gce), (Bytes{0x21, 0xF9, 4, 0, 0x0A, 0, 0, 0}));
  gce.SetFrameDelay(0x1234);
  gce.SetDisposalMethod(2);
  gce.SetTransparentFlag(true);
  gce.SetTransparentIndex(7);
  EXPECT_TRUE(frame.HasTransparency());
  // Packed byte 0x09 is disposal 2 shifted left 2 (8) plus the transparent flag (1). The delay is
  // little-endian: 0x34, 0x12.
  EXPECT_EQ(giftest::ItemBytes(gce), (Bytes{0x21, 0xF9, 4, 0x09, 0x34, 0x12, 7, 0}));
  gce.SetDisposalMethod(13);  // cut to 3 bits
  // Only the low three bits are kept: 13 & 7 = 5.
  EXPECT_EQ(gce.DisposalMethod(), 5);
  EXPECT_TRUE(gce.TransparentFlag());
  EXPECT_EQ(gce.RequiredVersion(), 2);
}

TEST(GIFExtensions, LoopExtensionBytes) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  TGIFAppExtNSLoop loop(&frame);
  Bytes expected{0x21, 0xFF, 11};
  for (char c : std::string("NETSCAPE2.0")) expected.push_back(c);
  Bytes bytes = giftest::ItemBytes(loop);
  // 3 header bytes, the 11-byte identifier and a 5-byte loop sub-block make 19.
  EXPECT_EQ(bytes.size(), 19u);
  expected.insert(expected.end(), {3, 1, 0, 0, 0});
  EXPECT_EQ(bytes, expected);

  loop.LoopCount = 0x0102;
  loop.BufferSize = 0x0A0B0C0D;
  bytes = giftest::ItemBytes(loop);
  ASSERT_EQ(bytes.size(), 25u);
  // The loop sub-block holds count 0x0102 little-endian. A buffer-size sub-block of 5 bytes
  // follows, with the size little-endian, which adds 6 bytes for 25.
  EXPECT_EQ(Bytes(bytes.begin() + 14, bytes.end()),
            (Bytes{3, 1, 2, 1, 5, 2, 0x0D, 0x0C, 0x0B, 0x0A, 0}));
}

TEST(GIFExtensions, FirstControlExtensionIsTheFirstMade) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  auto first = std::make_unique<TGIFGraphicControlExtension>(&frame);
  auto second = std::make_unique<TGIFGraphicControlExtension>(&frame);
  EXPECT_EQ(frame.FirstControlExtension(), first.get());
  first->SetTransparentFlag(true);
  first.reset();
  // The frame keeps only the first one made; destroying it empties the slot.
  EXPECT_EQ(frame.FirstControlExtension(), nullptr) << "the second does not take its place";
  EXPECT_FALSE(frame.HasTransparency());
  // An empty slot is taken by the next extension made.
  auto third = std::make_unique<TGIFGraphicControlExtension>(&frame);
  EXPECT_EQ(frame.FirstControlExtension(), third.get());

  // Freed through the frame's list as well.
  TGIFGraphicControlExtension* listed = third.get();
  frame.Extensions().AddItem(std::move(third));
  frame.Extensions().FreeItem(listed);
  EXPECT_EQ(frame.FirstControlExtension(), nullptr);
  EXPECT_EQ(frame.Extensions().ItemCount(), 0);
}

TEST(GIFExtensions, TransparentIndexBeyondTheMapWarnsAndStoresZero) {
  TGIFImage image;
  std::vector<std::string> warnings;
  const void* sender = nullptr;
  image.OnGIFWarning = [&](const void* s, int severity, const std::string& text) {
    EXPECT_EQ(severity, 1);
    sender = s;
    warnings.push_back(text);
  };
  TGIFSubImage* frame = giftest::AddRawFrame(image, 0, 0, 1, 1, {1, 2, 3, 4}, {0});
  TGIFGraphicControlExtension* gce = giftest::AddControl(frame, 0);
  gce->SetTransparentIndex(3);
  EXPECT_EQ(gce->TransparentIndex(), 3);
  gce->SetTransparentIndex(5);
  // 5 is past the four-colour map, so it is replaced by 0 and one warning names the extension as
  // sender.
  EXPECT_EQ(gce->TransparentIndex(), 0);
  EXPECT_EQ(warnings, std::vector<std::string>{"Invalid color index"});
  EXPECT_EQ(sender, gce);

  // An empty map takes any index.
  TGIFSubImage* empty = giftest::AddRawFrame(image, 0, 0, 1, 1, {}, {0});
  TGIFGraphicControlExtension* other = giftest::AddControl(empty, 0);
  // With no colours there is no limit to check and no warning.
  other->SetTransparentIndex(200);
  EXPECT_EQ(other->TransparentIndex(), 200);
  EXPECT_EQ(warnings.size(), 1u);
}
