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
#include "app/Forms.h"
#include "app/KivButton.h"
#include "app/OutputSettings.h"
#include "app/OutputSize.h"
#include "app/Unit1.h"
#include "app/Unit14.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "platform/picture/PictureProc.h"
#include "platform/ui/SkinControls.h"
#include "writers/PictureIO.h"

namespace {

// A key typed into either size spin switches the size mode to "User-defined". The filter sits on
// the spin itself: the keyboard's keys reach the spin, which hands them to its edit part
// without passing that part's filters.
class TSpinKeyFilter : public QObject {
 public:
  explicit TSpinKeyFilter(TForm1* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) form_->pic_widthEditKeyPress();
    return QObject::eventFilter(watched, event);
  }

 private:
  TForm1* form_;
};

TOutputMode OutputModeOf(const TForm1& form) {
  return form.RadioButton2->isChecked() ? TOutputMode::AnimatedGif : TOutputMode::SerialPictures;
}

void FillFormatList(QComboBox* list, TOutputMode mode) {
  list->clear();
  for (const TFormatItem& item : FormatItems(mode)) list->addItem(item.Text);
}

}  // namespace

void TForm1::OutputControlsCreate() {
  auto* filter = new TSpinKeyFilter(this);
  pic_width->installEventFilter(filter);
  pic_height->installEventFilter(filter);
}

TPictureIO& TForm1::SaveIO() {
  return ViewIO(save_image);
}

// Only the list's text changes: the spins keep what is being typed into them.
void TForm1::pic_widthEditKeyPress() {
  ComboBox2->setCurrentIndex(1);
}

void TForm1::ComboBox2Change() {
  ConstrainOn = false;
  pic_width->SetValue(VideoWidth);
  pic_height->SetValue(VideoHeight);
  if (ComboBox2->currentIndex() == 1) pic_width->setFocus();
  CheckBox5Click();
}

void TForm1::CheckBox5Click() {
  if (!CheckBox5->isChecked()) {
    ConstrainOn = false;
    CheckBox5->setText(QString::fromStdString(ConstrainCaption(false, AspectRatio)));
    return;
  }
  ConstrainOn = true;
  const double height = pic_height->Value();
  if (height == 0) return;  // ratio and caption stay as they were
  AspectRatio = pic_width->Value() / height;
  CheckBox5->setText(QString::fromStdString(ConstrainCaption(true, AspectRatio)));
}

// The spin being changed keeps its value; only the other one follows, without answering back
// (its rounded value would otherwise rewrite the one being typed).
void TForm1::pic_widthChange() {
  if (!ConstrainOn || AspectRatio == 0) return;
  const QSignalBlocker quiet(pic_height);
  pic_height->SetValue(HeightForWidth(static_cast<int>(pic_width->Value()), AspectRatio));
}

void TForm1::pic_heightChange() {
  if (!ConstrainOn) return;
  const QSignalBlocker quiet(pic_width);
  pic_width->SetValue(WidthForHeight(static_cast<int>(pic_height->Value()), AspectRatio));
}

// The filter list decides the resample of capture and run; nothing needs telling here.
void TForm1::ComboBox1Change() {}

TRunSettings TForm1::RunSettings() {
  TRunSettings s;
  s.VideoPath = path->text().toStdString();
  s.Mode = OutputModeOf(*this);
  s.Ips = IPS->Value();
  s.RangeStart = RangeStart;
  s.RangeEnd = RangeEnd;
  s.VideoWidth = VideoWidth;
  s.VideoHeight = VideoHeight;
  s.OutputSize = OutputSizeOf(pic_width->Value(), pic_height->Value());
  s.Filter = ResizeFilterOf(ComboBox1->currentIndex());
  s.Effect = [this](vcl::TBitmap& picture) {
    ApplyOutputEffect(Label11->text().toStdString(), picture, save_image);
  };
  return s;
}

void TForm1::RUN_BUTTONClick() {
  if (FAVProbe->VideoStreamCount() <= 0) {
    ShowMessage("Please input video file.");
    return;
  }
  if (path->text().isEmpty() || IPS->Value() == 0) return;
  Pause();  // a running play loop ends when this returns
  {
    const TBusyCursor busy;
    SeekTo(RangeStart);
    PlayState.FrameIndex = TimeToFrameIndex(RangeStart, PlayState.FramesPerSecond);
    PaintBox1Paint();
    ShowStartFields(RangeStart);
  }
  if (RUN_FORM == nullptr) RUN_FORM = new TRUN_FORM(this);
  FillFormatList(RUN_FORM->ComboBox1, OutputModeOf(*this));
  RUN_FORM->exec();
  // A run leaves the player on its last frame: the window shows it, so that capture and the
  // effects' preview take the frame on screen.
  ShowPosition(ShowHeldFrame());
}

void TForm1::RadioButton1Click() {
  if (RUN_FORM != nullptr) FillFormatList(RUN_FORM->ComboBox1, OutputModeOf(*this));
}

void TForm1::CAP_BUTTONClick() {
  // The frame on screen, or what the decoder last said when there is none to copy.
  if (!FAVProbe->PictureReady() || !FAVProbe->CopyFrameToBitmap(Image5)) {
    ShowMessage(QString::fromStdString("***ReadFrame failed: " + FAVProbe->LastMessage()));
    return;
  }
  TPictureIO& io = SaveIO();
  pic::AssignAs24Bits(Image5, *io.Bitmap());
  Image5 = vcl::TBitmap();
  const TOutputSize size = OutputSizeOf(pic_width->Value(), pic_height->Value());
  pic::TPictureProc(io.Bitmap())
      .Resample(size.Width, size.Height, ResizeFilterOf(ComboBox1->currentIndex()));
  ProcessMessages();
  ApplyOutputEffect(Label11->text().toStdString(), *io.Bitmap(), save_image);
  SaveDialog1.InitialDir = DialogStartFolder(path->text());
  if (!SaveDialog1.Execute(this)) {
    ProcessMessages();
    return;
  }
  ProcessMessages();
  const QString fileName = SaveDialog1.FileName;
  if (QFileInfo::exists(fileName)) {
    AskOverwrite(this, 0, fileName);
    // Only OK overwrites; Cancel and a box closed without an answer keep the file.
    if (!AnswerYes) return;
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

void TForm1::KivButton1Click() {
  if (Form3 == nullptr) return;
  KivButton1->setEnabled(false);
  Form3->show();
  Form3->SlideOut();
}

void TForm1::WMMove() {
  if (Form3 != nullptr) Form3->MainWindowMoved();
}

void TForm1::ApplyPreviewEffect(vcl::TBitmap& bitmap) {
  ::ApplyPreviewEffect(Label11->text().toStdString(), bitmap, save_image);
}
