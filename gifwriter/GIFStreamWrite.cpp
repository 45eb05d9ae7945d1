// Optimising and writing an animation frame by frame, so a long one never has all its frames in
// memory: each step of the whole-image optimiser is taken as soon as the frames it reads are
// there, and a frame is written once no later frame can change it.
#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "gifwriter/GIFException.h"
#include "gifwriter/GIFOptimizerSteps.h"
#include "gifwriter/GIFStream.h"
#include "gifwriter/GifAnimation.h"

namespace {

// "GIF89a" and the logical screen descriptor: the header without a global colour table.
constexpr int kHeaderBytes = 13;

}  // namespace

TGIFStreamWriter::TGIFStreamWriter(TGIFImage& image, std::ostream& stream,
                                   TFrameOptimizeOptions options, TReductionMethod reduction)
    : image_(image), stream_(stream), options_(options), reduction_(reduction) {
  if (image.Frames().ItemCount() > 0 || image.written_.Count > 0 ||
      image.GlobalColorMap().Count() > 0)
    throw std::logic_error("A streamed save needs an image without frames and global colours");
  start_ = stream.tellp();
  // The header depends on every frame; its place is kept and it is written last.
  const std::uint8_t room[kHeaderBytes] = {};
  WriteStreamBytes(stream, room, kHeaderBytes);
}

TGIFStreamWriter::~TGIFStreamWriter() = default;

void TGIFStreamWriter::FrameAdded() {
  TGIFImageList& frames = image_.Frames();
  const int last = frames.ItemCount() - 1;
  if (last != static_cast<int>(pending_.size()))
    throw std::logic_error("A streamed save takes one new frame at a time");
  TGIFSubImage& frame = *frames.GetFrame(last);
  TPending& mine = pending_.emplace_back();
  mine.Index = arrived_++;

  if ((options_ & foSortColorMaps) && frame.ColorMap().Count() > 0) frame.ColorMap().SortByUse();

  if (options_ & foDropRedundant) {
    DropUnusedTransparency(frame);
    // The frame before, as it came: a merge or crop since then does not count.
    if (mine.Index > 0 && NeedlessDisposal(previousDisposal_, previousRect_, frame) == 2) {
      previousDisposal_ = 0;
      TGIFSubImage& before = *frames.GetFrame(last - 1);
      if (pending_[last - 1].Survivor && before.FirstControlExtension())
        before.FirstControlExtension()->SetDisposalMethod(0);
      if (previous_ && previous_->FirstControlExtension())
        previous_->FirstControlExtension()->SetDisposalMethod(0);
    }
  }

  if (options_ & foMergeUnchanged) {
    // The frame compared with is the nearest earlier one not restored to what was before it.
    if (mine.Index == 1 || (mine.Index > 1 && previousDisposal_ != 3))
      earlier_ = std::move(previous_);
    previous_ = std::make_unique<TGIFSubImage>(&image_);
    previous_->Assign(frame);
  }
  previousRect_ = frame.FrameRect();
  TGIFGraphicControlExtension* gce = frame.FirstControlExtension();
  previousDisposal_ = gce ? gce->DisposalMethod() : -1;
  if ((options_ & foMergeUnchanged) && mine.Index > 0) MergeWithEarlierFrame(frame, earlier_.get());

  if ((options_ & foCropTransparent) && !frame.IsEmpty() && frame.HasTransparency()) {
    gce = frame.FirstControlExtension();
    const int delay = gce ? gce->FrameDelay() : 0;
    frame.CropTransparentBorders();
    if (frame.IsEmpty()) {
      mine.Survivor = false;
      mine.Delay = delay;
      return;
    }
  }
  mine.SurvivorIndex = survivors_++;
  PassOnDelays(last);
  WriteDecided();
}

// The frames cropped away right before end hand their delays back to the frame before them, last
// first, and go.
void TGIFStreamWriter::PassOnDelays(int end) {
  TGIFImageList& frames = image_.Frames();
  for (int i = end - 1; i >= 0 && !pending_[i].Survivor; --i) {
    const int delay = pending_[i].Delay;
    if (pending_[i].Index > 0 && delay > 0) {
      TPending& before = pending_[i - 1];
      if (before.Survivor)
        AddDelay(*frames.GetFrame(i - 1), delay);
      else
        before.Delay = std::min(before.Delay + delay, 0xFFFF);
    }
    frames.FreeItemAt(i);
    pending_.erase(pending_.begin() + i);
  }
}

// Every frame but the newest is final but for its redundant extensions; those of the first frame
// wait until another frame is sure to stay, as an only frame loses its loop and delay.
void TGIFStreamWriter::WriteDecided() {
  TGIFImageList& frames = image_.Frames();
  const int writable = frames.ItemCount() - 1;
  const bool drop = options_ & foDropRedundant;
  bool another = false;
  for (int p = 0; p < writable; ++p) {
    TPending& f = pending_[p];
    if (!f.Decided && (f.SurvivorIndex > 0 || !drop)) {
      f.Decided = true;
      f.Goes = drop && DropRedundantExtensions(*frames.GetFrame(p), f.SurvivorIndex, false);
    }
    another = another || (f.Decided && !f.Goes && f.SurvivorIndex > 0);
  }
  if (writable > 0 && !pending_[0].Decided && another) {
    pending_[0].Decided = true;
    pending_[0].Goes = DropRedundantExtensions(*frames.GetFrame(0), 0, false);
  }
  while (frames.ItemCount() > 1 && pending_[0].Decided) {
    TGIFSubImage& front = *frames.GetFrame(0);
    // Without colours of its own a frame is coded with the bits of the largest map of all.
    if (!pending_[0].Goes && !front.IsEmpty() && front.ColorMap().Count() == 0) break;
    if (!pending_[0].Goes) {
      Write(front);
    }
    frames.FreeItemAt(0);
    pending_.erase(pending_.begin());
  }
}

void TGIFStreamWriter::Write(TGIFSubImage& frame) {
  frame.SaveToStream(stream_);
  TGIFImage::TWrittenFrames& written = image_.written_;
  ++written.Count;
  written.Version = std::max(written.Version, frame.RequiredVersion());
  written.Bits = std::max(written.Bits, frame.ColorMap().TableBits());
}

void TGIFStreamWriter::Finish() {
  TGIFImageList& frames = image_.Frames();
  if (frames.ItemCount() != static_cast<int>(pending_.size()))
    throw std::logic_error("A streamed save takes one new frame at a time");
  if (arrived_ > 0 && !(options_ & foDropRedundant) && (options_ & foCheckReduction) &&
      reduction_ == rdGivenPalette)
    RaiseGIFException("Invalid reduction method");
  TProgressScope scope(&image_, &image_, "Saving...", true);
  PassOnDelays(frames.ItemCount());
  // From the last frame back, as the whole-image optimiser ends: the first one then knows
  // whether it is the only one left.
  bool another = image_.written_.Count > 0;
  for (int p = frames.ItemCount() - 1; p >= 0; --p) {
    TPending& f = pending_[p];
    if (!f.Decided) {
      f.Decided = true;
      f.Goes = (options_ & foDropRedundant) &&
               DropRedundantExtensions(*frames.GetFrame(p), f.SurvivorIndex,
                                       f.SurvivorIndex == 0 && !another);
    }
    another = another || !f.Goes;
  }
  for (int p = frames.ItemCount() - 1; p >= 0; --p) {
    if (pending_[p].Goes) frames.FreeItemAt(p);
  }
  pending_.clear();
  // Written in place, then let go: a frame without colours of its own is coded with the bits
  // of all maps, the held ones included.
  const int held = frames.ItemCount();
  for (int p = 0; p < held; ++p) {
    Write(*frames.GetFrame(p));
    scope.Running(&frames, MulDiv(p + 1, 100, held));
  }
  frames.RemoveAll();
  TGIFTrailer trailer(&image_);
  trailer.SaveToStream(stream_);
  const std::streampos end = stream_.tellp();
  stream_.seekp(start_);
  image_.Header().SaveToStream(stream_);
  if (stream_.tellp() - start_ != kHeaderBytes)
    throw std::logic_error("The header outgrew its place");
  stream_.seekp(end);
  if (!stream_) RaiseGIFException("Stream write error");
}
