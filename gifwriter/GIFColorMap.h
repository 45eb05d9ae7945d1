// GIF colour tables, and the item and list bases shared by the blocks of a GIF image.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/Palettes.h"

class TGIFImage;
class TGIFHeader;
class TGIFSubImage;

// A block of a GIF file that belongs to an image.
class TGIFItem {
 public:
  explicit TGIFItem(TGIFImage* image) : image_(image) {}
  virtual ~TGIFItem() = default;
  TGIFItem(const TGIFItem&) = delete;
  TGIFItem& operator=(const TGIFItem&) = delete;

  TGIFImage* Image() const { return image_; }
  // 1 = "87a", 2 = "89a".
  virtual int RequiredVersion() const { return 1; }
  virtual void ReportWarning(int severity, const std::string& message);
  virtual void SaveToStream(std::ostream& stream) = 0;
  void WriteToFile(const std::string& fileName);

 private:
  TGIFImage* image_;
};

// An owning list of items.
class TGIFList {
 public:
  explicit TGIFList(TGIFImage* image) : image_(image) {}
  virtual ~TGIFList();
  TGIFList(const TGIFList&) = delete;
  TGIFList& operator=(const TGIFList&) = delete;

  TGIFImage* Image() const { return image_; }
  TGIFItem* ItemAt(int index) const;
  int ItemCount() const { return static_cast<int>(items_.size()); }
  int IndexOf(const TGIFItem* item) const;
  // The list owns the item from then on; answers its index.
  int AddItem(std::unique_ptr<TGIFItem> item);
  // Takes the item out of the list, then frees it.
  void FreeItemAt(int index);
  // Frees the item when the list holds it.
  void FreeItem(TGIFItem* item);
  void RemoveAll();
  // Takes the item out without freeing it; null when the list does not hold it.
  std::unique_ptr<TGIFItem> DetachItem(TGIFItem* item);
  virtual void WriteAllItems(std::ostream& stream);
  virtual void ReportWarning(int severity, const std::string& message);

 private:
  TGIFImage* image_;
  std::vector<std::unique_ptr<TGIFItem>> items_;
};

// (use count, colour index) pairs of a sort by use.
struct TUsePair {
  std::int32_t Count;
  std::int32_t Index;
};
using TUsePairs = TUsePair[256];
// Old index -> new index; defined for all 256 indices.
using TRemapTable = std::uint8_t[256];

// One GIF colour table: up to 256 colours stored as red, green, blue triples.
class TGIFColorMap {
 public:
  TGIFColorMap() = default;
  virtual ~TGIFColorMap() = default;
  TGIFColorMap(const TGIFColorMap&) = delete;
  TGIFColorMap& operator=(const TGIFColorMap&) = delete;

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  bool Sorted() const { return sorted_; }
  // The count triples.
  const std::uint8_t* Triples() const { return data_.data(); }

  void ResetTable();
  void Reserve(int size);
  int AppendColor(vcl::TColor color);
  int FindColor(vcl::TColor color) const;
  int FindOrAppendColor(vcl::TColor color);
  void RemoveColor(int index);
  vcl::TColor ColorAt(int index);
  void LoadFromPalette(const vcl::TLogPalette& palette);
  void LoadFromRGBQuads(const vcl::TRGBQuad* entries, int n);
  void LoadFromTriples(const std::uint8_t* triples, int n);
  // The colours as a palette; empty for an empty map.
  vcl::TLogPalette MakePalette() const;
  int TableBits() const;
  // Marks a map whose colours were put in order of use by other means.
  void MarkSorted() { sorted_ = true; }
  void WriteTable(std::ostream& stream) const;
  void Assign(const TGIFColorMap& source);

  virtual void ReportWarning(int severity, const std::string& message) = 0;
  virtual void CountUse(TUsePairs& pairs) = 0;
  virtual void RemapPixels(const TRemapTable& table) = 0;
  virtual bool SortByUse();
  virtual void NotifyChanged() = 0;

 protected:
  // The frames whose pixels index this map.
  virtual std::vector<TGIFSubImage*> FramesUsingMap() const = 0;
  void CountUseOfFrames(TUsePairs& pairs) const;
  void RemapPixelsOfFrames(const TRemapTable& table) const;

 private:
  std::vector<std::uint8_t> data_;  // capacity x 3 bytes
  int count_ = 0;
  int capacity_ = 0;
  bool sorted_ = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
 public:
  explicit TGIFGlobalColorMap(TGIFHeader* header) : header_(header) {}
  TGIFHeader* Header() const { return header_; }

  void ReportWarning(int severity, const std::string& message) override;
  void CountUse(TUsePairs& pairs) override { CountUseOfFrames(pairs); }
  void RemapPixels(const TRemapTable& table) override { RemapPixelsOfFrames(table); }
  bool SortByUse() override;
  void NotifyChanged() override;

 protected:
  std::vector<TGIFSubImage*> FramesUsingMap() const override;

 private:
  TGIFHeader* header_;
};

class TGIFLocalColorMap : public TGIFColorMap {
 public:
  explicit TGIFLocalColorMap(TGIFSubImage* frame) : frame_(frame) {}
  TGIFSubImage* Frame() const { return frame_; }

  void ReportWarning(int severity, const std::string& message) override;
  void CountUse(TUsePairs& pairs) override { CountUseOfFrames(pairs); }
  void RemapPixels(const TRemapTable& table) override { RemapPixelsOfFrames(table); }
  void NotifyChanged() override;

 protected:
  std::vector<TGIFSubImage*> FramesUsingMap() const override { return {frame_}; }

 private:
  TGIFSubImage* frame_;
};
