// The main window's output size, capture and run commands, and its effects commands.
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <exception>

#include "app/Effects.h"
#include "app/run/OutputSettings.h"
#include "app/run/OutputSize.h"
#include "app/windows/EffectsPanel.h"
#include "app/windows/Forms.h"
#include "app/windows/MainWindow.h"
#include "app/windows/MessageBox.h"
#include "app/windows/OutputDialog.h"
#include "app/windows/StripButton.h"
#include "platform/picture/PictureProc.h"
#include "platform/ui/SkinControls.h"
#include "writers/PictureIO.h"

namespace {

// A key typed into either size spin switches the size mode to "User-defined". The filter sits on
// the spin itself: the keyboard's keys reach the spin, which hands them to its edit part
// without passing that part's filters.
class TSpinKeyFilter : public QObject {
 public:
  explicit TSpinKeyFilter(TMainWindow* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) form_->SizeKeyPressed();
    return QObject::eventFilter(watched, event);
  }

 private:
  TMainWindow* form_;
};

TOutputMode OutputModeOf(const TMainWindow& form) {
  return form.animatedGifRadio->isChecked() ? TOutputMode::AnimatedGif
                                            : TOutputMode::SerialPictures;
}

void FillFormatList(QComboBox* list, TOutputMode mode) {
  list->clear();
  for (const TFormatItem& item : FormatItems(mode)) list->addItem(item.Text);
}

}  // namespace

void TMainWindow::OutputControlsCreate() {
  auto* filter = new TSpinKeyFilter(this);
  widthSpin->installEventFilter(filter);
  heightSpin->installEventFilter(filter);
}

TPictureIO& TMainWindow::SaveIO() {
  return ViewIO(saveView);
}

// Only the list's text changes: the spins keep what is being typed into them.
void TMainWindow::SizeKeyPressed() {
  sizeList->setCurrentIndex(1);
}

void TMainWindow::SizeListChanged() {
  ConstrainOn = false;
  widthSpin->SetValue(VideoWidth);
  heightSpin->SetValue(VideoHeight);
  if (sizeList->currentIndex() == 1) widthSpin->setFocus();
  ConstrainProportionClicked();
}

void TMainWindow::ConstrainProportionClicked() {
  if (!constrainProportionBox->isChecked()) {
    ConstrainOn = false;
    constrainProportionBox->setText(QString::fromStdString(ConstrainCaption(false, AspectRatio)));
    return;
  }
  ConstrainOn = true;
  const double height = heightSpin->Value();
  if (height == 0) return;  // ratio and caption stay as they were
  AspectRatio = widthSpin->Value() / height;
  constrainProportionBox->setText(QString::fromStdString(ConstrainCaption(true, AspectRatio)));
}

// The spin being changed keeps its value; only the other one follows, without answering back
// (its rounded value would otherwise rewrite the one being typed).
void TMainWindow::WidthChanged() {
  if (!ConstrainOn || AspectRatio == 0) return;
  const QSignalBlocker quiet(heightSpin);
  heightSpin->SetValue(HeightForWidth(static_cast<int>(widthSpin->Value()), AspectRatio));
}

void TMainWindow::HeightChanged() {
  if (!ConstrainOn) return;
  const QSignalBlocker quiet(widthSpin);
  widthSpin->SetValue(WidthForHeight(static_cast<int>(heightSpin->Value()), AspectRatio));
}

// The filter list decides the resample of capture and run; nothing needs telling here.
void TMainWindow::FilterChanged() {}

TRunSettings TMainWindow::RunSettings() {
  TRunSettings s;
  s.VideoPath = path->text().toStdString();
  s.Mode = OutputModeOf(*this);
  s.Ips = imagesPerSecondSpin->Value();
  s.RangeStart = RangeStart;
  s.RangeEnd = RangeEnd;
  s.VideoWidth = VideoWidth;
  s.VideoHeight = VideoHeight;
  s.OutputSize = OutputSizeOf(widthSpin->Value(), heightSpin->Value());
  s.Filter = ResizeFilterOf(filterList->currentIndex());
  s.Effect = [this](vcl::TBitmap& picture) { ApplyOutputEffect(chosenEffect, picture, saveView); };
  return s;
}

void TMainWindow::RunClicked() {
  if (VideoDecoder->VideoStreamCount() <= 0) {
    ShowMessage("Please input video file.");
    return;
  }
  if (path->text().isEmpty() || imagesPerSecondSpin->Value() == 0) return;
  Pause();  // a running play loop ends when this returns
  {
    const TBusyCursor busy;
    SeekTo(RangeStart);
    PlayState.FrameIndex = TimeToFrameIndex(RangeStart, PlayState.FramesPerSecond);
    PaintTimeline();
    ShowStartFields(RangeStart);
  }
  if (OutputDialog == nullptr) OutputDialog = new TOutputDialog(this);
  FillFormatList(OutputDialog->formatList, OutputModeOf(*this));
  OutputDialog->exec();
  // A run leaves the player on its last frame: the window shows it, so that capture and the
  // effects' preview take the frame on screen.
  ShowPosition(ShowHeldFrame());
}

void TMainWindow::OutputModeClicked() {
  if (OutputDialog != nullptr) FillFormatList(OutputDialog->formatList, OutputModeOf(*this));
}

void TMainWindow::CaptureClicked() {
  // The frame on screen, or what the decoder last said when there is none to copy.
  if (!VideoDecoder->PictureReady() || !VideoDecoder->CopyFrameToBitmap(captureFrame)) {
    ShowMessage(QString::fromStdString("***ReadFrame failed: " + VideoDecoder->LastMessage()));
    return;
  }
  TPictureIO& io = SaveIO();
  pic::AssignAs24Bits(captureFrame, *io.Bitmap());
  captureFrame = vcl::TBitmap();
  // Capture resamples even at the video's own size. The messages that waited during the resample
  // run before the effect, which is the one chosen by then.
  const TRunSettings settings = RunSettings();
  ShapeOutputPicture(*io.Bitmap(), true, settings.OutputSize, settings.Filter,
                     [this](vcl::TBitmap& picture) {
                       ProcessMessages();
                       ApplyOutputEffect(chosenEffect, picture, saveView);
                     });
  captureDialog.InitialDir = DialogStartFolder(path->text());
  if (!captureDialog.Execute(this)) {
    ProcessMessages();
    return;
  }
  ProcessMessages();
  const QString fileName = captureDialog.FileName;
  if (QFileInfo::exists(fileName)) {
    // Only OK overwrites; Cancel and a box closed without an answer keep the file.
    if (AskOverwrite(this, TMessageMode::Question, fileName) != TMessageAnswer::Ok) return;
  }
  if (fileName.isEmpty()) return;
  try {
    io.SaveToFile(fileName.toStdString());
    if (io.Aborting)
      ShowMessage("\"" + QFileInfo(fileName).fileName() +
                  "\" was not saved: no picture format has the extension \"" +
                  QFileInfo(fileName).suffix() + "\".");
  } catch (const std::exception& e) {
    ShowMessage(QString::fromStdString(e.what()));
  }
  ProcessMessages();
}

void TMainWindow::ShowEffects() {
  if (EffectsPanel == nullptr) return;
  effectsButton->setEnabled(false);
  EffectsPanel->show();
  EffectsPanel->SlideOut();
}

void TMainWindow::WindowMoved() {
  if (EffectsPanel != nullptr) EffectsPanel->MainWindowMoved();
}

void TMainWindow::ApplyPreviewEffect(vcl::TBitmap& bitmap) {
  ::ApplyPreviewEffect(chosenEffect, bitmap, saveView);
}
