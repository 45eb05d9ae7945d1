/*
 * Tests TGIFColorMap: written table size, errors and warnings, search order, sorting by use, and
 * loading and copying. TableBytes, ErrorOf and Colors turn a map into written bytes, an exception
 * message or a colour list. Sorting is checked through frames built by giftest::AddRawFrame.
 * Sorting remaps the pixel data, moves a graphic control extension's transparent index, and for
 * the global map touches only the frames without colours of their own.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "gifwriter/GIFException.h"
#include "gifwriter/tests/GIFTestUtil.h"

using giftest::Bytes;

namespace {

constexpr vcl::TColor kRed = vcl::RGB(255, 0, 0);
constexpr vcl::TColor kGreen = vcl::RGB(0, 255, 0);
constexpr vcl::TColor kBlue = vcl::RGB(0, 0, 255);

// Gives exactly the bytes WriteTable puts on the stream.
Bytes TableBytes(const TGIFColorMap& map) {
  std::ostringstream out;
  map.WriteTable(out);
  return giftest::ToBytes(out.str());
}

// Returns an empty string when f throws no GIFException.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const GIFException& e) {
    return e.what();
  }
  return "";
}

// Colours of a map as TColor values.
std::vector<vcl::TColor> Colors(TGIFColorMap& map) {
  std::vector<vcl::TColor> colors;
  for (int i = 0; i < map.Count(); ++i) colors.push_back(map.ColorAt(i));
  return colors;
}

}  // namespace

TEST(GIFColorMap, WrittenTablesArePowersOfTwo) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  TGIFColorMap& map = frame.ColorMap();
  // An empty map writes no table at all and reports 0 bits.
  EXPECT_TRUE(TableBytes(map).empty());
  EXPECT_EQ(map.TableBits(), 0);
  map.AppendColor(vcl::RGB(1, 2, 3));
  // One colour still takes a 1-bit table, so the entry is padded with a zero triple to 2 entries.
  EXPECT_EQ(map.TableBits(), 1);
  EXPECT_EQ(TableBytes(map), (Bytes{1, 2, 3, 0, 0, 0}));
  map.AppendColor(kRed);
  map.AppendColor(kBlue);
  // Three colours round up to 4 entries of 3 bytes, with a zero triple last.
  EXPECT_EQ(map.TableBits(), 2);
  EXPECT_EQ(TableBytes(map), (Bytes{1, 2, 3, 255, 0, 0, 0, 0, 255, 0, 0, 0}));
  while (map.Count() < 256) map.AppendColor(vcl::RGB(map.Count(), 0, 0));
  // The storage grew many times on the way; every colour is still there.
  const Bytes full = TableBytes(map);
  ASSERT_EQ(full.size(), 768u);
  // Entry i was appended when Count() was i, so it must read (i, 0, 0).
  for (int i = 3; i < 256; ++i)
    EXPECT_EQ(Bytes(full.begin() + 3 * i, full.begin() + 3 * i + 3),
              (Bytes{Bytes::value_type(i), 0, 0}))
        << i;
}

TEST(GIFColorMap, ErrorsLeaveTheMapAsItWas) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  TGIFColorMap& map = frame.ColorMap();
  // On an empty map ColorAt throws instead of warning.
  EXPECT_EQ(ErrorOf([&] { map.ColorAt(0); }), "Color table is empty");
  for (int i = 0; i < 256; ++i) map.AppendColor(vcl::RGB(i, i, 0));
  // The 257th colour is refused and the count stays 256.
  EXPECT_EQ(ErrorOf([&] { map.AppendColor(kRed); }), "Color table overflow");
  EXPECT_EQ(map.Count(), 256);
  EXPECT_EQ(ErrorOf([&] { map.RemoveColor(256); }), "Invalid color index");
  EXPECT_EQ(ErrorOf([&] { map.RemoveColor(-1); }), "Invalid color index");
  EXPECT_EQ(map.Count(), 256);

  // Out of range only warns and answers entry 0.
  std::vector<std::string> warnings;
  image.OnGIFWarning = [&](const void*, int severity, const std::string& text) {
    EXPECT_EQ(severity, 1);
    warnings.push_back(text);
  };
  // With a warning handler set, an out-of-range index reports at severity 1 and returns entry 0,
  // which here is RGB(0, 0, 0).
  EXPECT_EQ(map.ColorAt(300), vcl::RGB(0, 0, 0));
  EXPECT_EQ(warnings, std::vector<std::string>{"Invalid color index"});

  // Removing shifts later entries down: the old entry 1, RGB(1, 1, 0), becomes entry 0.
  map.RemoveColor(0);
  EXPECT_EQ(map.Count(), 255);
  EXPECT_EQ(map.ColorAt(0), vcl::RGB(1, 1, 0));
}

TEST(GIFColorMap, FindSearchesNewestFirstUntilSorted) {
  TGIFImage image;
  TGIFSubImage* frame = giftest::AddRawFrame(image, 0, 0, 6, 1, {}, {});
  TGIFColorMap& map = frame->ColorMap();
  map.AppendColor(kRed);
  map.AppendColor(kBlue);
  map.AppendColor(kRed);
  // kRed sits at 0 and 2; the unsorted search finds the newest copy.
  EXPECT_EQ(map.FindColor(kRed), 2);
  EXPECT_EQ(map.FindColor(kGreen), -1);
  // An existing colour is found, not appended again.
  EXPECT_EQ(map.FindOrAppendColor(kBlue), 1);
  // Uses 3, 2, 1: already in falling order, so the sort keeps the order and sets the flag.
  std::copy_n(Bytes{0, 0, 0, 1, 1, 2}.begin(), 6, frame->PixelData());
  // Use counts are 3, 2 and 1 for indices 0, 1 and 2.
  EXPECT_TRUE(map.SortByUse());
  EXPECT_TRUE(map.Sorted());
  // Once sorted, the search finds the first copy instead.
  EXPECT_EQ(map.FindColor(kRed), 0);
  map.AppendColor(kGreen);
  EXPECT_FALSE(map.Sorted());
}

TEST(GIFColorMap, SortByUseReordersAndDropsUnusedColours) {
  TGIFImage image;
  // Falling order of use: the unused fourth colour stays.
  TGIFSubImage* kept =
      giftest::AddRawFrame(image, 0, 0, 6, 1, {kRed, kGreen, kBlue, 0}, {0, 0, 0, 1, 1, 2});
  EXPECT_TRUE(kept->ColorMap().SortByUse());
  EXPECT_EQ(kept->ColorMap().Count(), 4);

  // Another order: colours follow their use, pixels follow their colours, unused ones go.
  TGIFSubImage* frame =
      giftest::AddRawFrame(image, 0, 0, 6, 1, {kRed, kGreen, kBlue, 0}, {2, 1, 2, 2, 1, 0});
  // Uses are index 2 three times, index 1 twice and index 0 once. So blue, green and red become 0,
  // 1 and 2, the unused fourth colour is dropped, and the pixels are remapped as 2 → 0, 1 → 1, 0 →
  // 2.
  EXPECT_TRUE(frame->ColorMap().SortByUse());
  EXPECT_EQ(Colors(frame->ColorMap()), (std::vector<vcl::TColor>{kBlue, kGreen, kRed}));
  EXPECT_EQ(Bytes(frame->PixelData(), frame->PixelData() + 6), (Bytes{0, 1, 0, 0, 1, 2}));
}

TEST(GIFColorMap, OneColourMapIsNotSorted) {
  TGIFImage image;
  TGIFSubImage* frame = giftest::AddRawFrame(image, 0, 0, 2, 1, {kRed}, {0, 0});
  // With one colour there is nothing to reorder: false is returned and the flag stays clear.
  EXPECT_FALSE(frame->ColorMap().SortByUse());
  EXPECT_FALSE(frame->ColorMap().Sorted());
}

TEST(GIFColorMap, TransparentIndexFollowsItsColour) {
  TGIFImage image;
  TGIFSubImage* frame =
      giftest::AddRawFrame(image, 0, 0, 4, 1, {kRed, kGreen, kBlue}, {0, 1, 1, 1});
  TGIFGraphicControlExtension* gce = giftest::AddControl(frame, 0);
  gce->SetTransparentFlag(true);
  gce->SetTransparentIndex(0);
  ASSERT_TRUE(frame->ColorMap().SortByUse());
  EXPECT_EQ(frame->ColorMap().ColorAt(gce->TransparentIndex()), kRed);
  // Green (three uses) moves to 0, so red and its transparent index go from 0 to 1.
  EXPECT_EQ(gce->TransparentIndex(), 1);
}

TEST(GIFColorMap, GlobalMapSortsTheFramesThatUseIt) {
  TGIFImage image;
  // With no frames there are no uses to sort by.
  EXPECT_FALSE(image.GlobalColorMap().SortByUse()) << "no frames";
  image.GlobalColorMap().AppendColor(kRed);
  image.GlobalColorMap().AppendColor(kGreen);
  TGIFSubImage* a = giftest::AddRawFrame(image, 0, 0, 2, 1, {}, {1, 1});
  TGIFSubImage* own = giftest::AddRawFrame(image, 0, 0, 2, 1, {kRed, kGreen}, {0, 0});
  ASSERT_TRUE(image.GlobalColorMap().SortByUse());
  // Only frame a uses the global map, and only its index 1 (green), so red is dropped and a's
  // pixels become 0.
  EXPECT_EQ(image.GlobalColorMap().Count(), 1);
  EXPECT_EQ(image.GlobalColorMap().ColorAt(0), kGreen);
  EXPECT_EQ(a->PixelData()[0], 0);
  EXPECT_EQ(own->PixelData()[0], 0) << "a frame with its own map is not touched";
  EXPECT_EQ(own->ColorMap().Count(), 2);
}

TEST(GIFColorMap, LoadsAndCopies) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  TGIFColorMap& map = frame.ColorMap();
  vcl::TRGBQuad quads[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};  // blue, green, red
  map.LoadFromRGBQuads(quads, 2);
  EXPECT_EQ(Colors(map), (std::vector<vcl::TColor>{vcl::RGB(3, 2, 1), vcl::RGB(6, 5, 4)}));
  // The map's own storage as the source.
  map.LoadFromTriples(map.Triples() + 3, 1);
  EXPECT_EQ(Colors(map), (std::vector<vcl::TColor>{vcl::RGB(6, 5, 4)}));
  map.LoadFromPalette(MakeBlackWhitePalette());
  EXPECT_EQ(Colors(map), (std::vector<vcl::TColor>{0, vcl::RGB(255, 255, 255)}));
  vcl::TLogPalette palette = map.MakePalette();
  ASSERT_EQ(palette.size(), 2u);
  // MakePalette marks each entry PC_NOCOLLAPSE.
  EXPECT_EQ(palette[1], (vcl::TPaletteEntry{255, 255, 255, vcl::PC_NOCOLLAPSE}));

  TGIFSubImage other(&image);
  other.ColorMap().Assign(map);
  EXPECT_EQ(Colors(other.ColorMap()), Colors(map));
  // Assign copies the storage size as well as the colours.
  EXPECT_EQ(other.ColorMap().Capacity(), map.Capacity());
}

TEST(GIFColorMap, IndicesBeyondTheMapKeepTheirValueThroughASort) {
  TGIFImage image;
  TGIFSubImage* frame =
      giftest::AddRawFrame(image, 0, 0, 5, 1, {kRed, kGreen, kBlue}, {2, 2, 1, 7, 0});
  ASSERT_TRUE(frame->ColorMap().SortByUse());
  // The 7 lies past the three colours and keeps its value rather than being remapped.
  EXPECT_EQ(Bytes(frame->PixelData(), frame->PixelData() + 5)[3], 7);
  EXPECT_EQ(frame->ColorMap().ColorAt(frame->PixelData()[0]), kBlue);
}
