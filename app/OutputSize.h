// The output size controls of the main window without the window: the Constrain Proportion
// arithmetic, its caption, the filter list and the size a picture is resampled to.
#pragma once

#include <string>

#include "platform/picture/PictureProc.h"

// "  Constrain Proportion  1.78 : 1" while checked, "  Constrain Proportion" while not.
std::string ConstrainCaption(bool checked, double ratio);

// The resize filter list: "Smooth", "Sharpen" (the default), "Sawtooth".
constexpr int kDefaultResizeFilterIndex = 1;
pic::TResampleFilter ResizeFilterOf(int index);

// The width and height spins with the constrain state. Writing one spin's text raises the
// other spin's change handler, as the spins do, until the pair settles.
class TOutputSizeModel {
 public:
  bool ConstrainOn = true;
  double AspectRatio = 0;

  const std::string& WidthText() const { return widthText_; }
  const std::string& HeightText() const { return heightText_; }

  // The user or the program writes a spin's text; the change handlers follow.
  void SetWidthText(const std::string& text);
  void SetHeightText(const std::string& text);

  // The check box was toggled (also run when a video opens and when the size mode changes).
  // Returns the caption the check box shows afterwards; with height 0 it stays as it was.
  std::string CheckBoxClick(bool checked);

  // A new video or a size-mode choice: both spins back to the video's size.
  void ResetTo(int videoWidth, int videoHeight);

  const std::string& Caption() const { return caption_; }

 private:
  void WidthChanged();
  void HeightChanged();

  std::string widthText_ = "0";
  std::string heightText_ = "0";
  std::string caption_ = "Constrain Proportion";
};

// The spin text as an integer, 0 when it is not one.
int SpinValue(const std::string& text);

// The size pictures are resampled to: the rounded spin values, at least 1 x 1.
struct TOutputSize {
  int Width = 1;
  int Height = 1;
};
TOutputSize OutputSizeOf(double widthValue, double heightValue);
