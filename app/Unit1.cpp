/*
 * Builds the main window in code at fixed pixel positions and wires each control to a handler that
 * turns the TPlayer base's results into labels, fields, markers and timeline ticks. Opening runs
 * OPEN_BUTTONClick, then OpenFromDialog and OpenVideo, then ShowOpened. EditsUpdating is raised
 * while code writes the range fields, so their change handlers ignore that text. closeRequested_
 * holds back a close that arrives while Busy() and lets CloseWhenIdle finish it later. An
 * application-wide event filter, installed by FormCreate, feeds the marker drag and the key
 * handling.
 */
#include "app/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include "app/Art.h"
#include "app/Forms.h"
#include "app/KivButton.h"
#include "app/Maker.h"
#include "app/MemoryRoom.h"
#include "app/Unit10.h"
#include "app/Unit14.h"
#include "platform/ui/Fit.h"
#include "platform/ui/RadioButton.h"
#include "platform/ui/SkinControls.h"

TForm1* Form1 = nullptr;

namespace {

// Both markers always move to this y, so a drag changes only their x.
constexpr int kMarkerTop = 412;
const char kPathHint[] = "Please click 'Open' button to load your video.";
// The leading spaces match the indent that ShowOpened also gives the out-of-memory text.
const char kNotRecognized[] = "       Can not be recognize the video format!";

// Each entry is "caption|patterns"; TOpenDialog::Execute splits it at '|'. The seventh entry, "All
// Media", is what FilterIndex 7 selects.
const char* const kOpenFilter[] = {
    "AVI *.avi|*.avi",
    "MPEG *.mpg;*.mpeg;*.m1v;*.mp2|*.mpg;*.mpeg;*.m1v;*.mp2",
    "Windows Media *.wmv;*.wm;*.asf|*.wmv;*.wm;*.asf",
    "DVD *.vob|*.vob",
    "MicroSoft TV *.dvr-ms|*.dvr-ms",
    "RealMedia *.rm;*.rmvb|*.rm;*.rmvb",
    "All Media|*.avi;*.mpg;*.mpeg;*.m1v;*.mp2;*.wmv;*.wm;*.asf;*.vob;*.dvr-ms;*.rm;*.rmvb;*.mp4;"
    "*.3gp;*.mov;*.mkv",
    "Other Media *.*|*.*",
};

// A Text glyph draws the caption into a w by h picture; any other glyph takes its strip from Art.
// The tooltip is set only for a non-empty hint.
TKivButton* MakeButton(QWidget* owner, int x, int y, int w, int h, Art::TGlyph glyph,
                       const QString& caption = {}, const QString& hint = {}) {
  auto* button = new TKivButton(owner);
  if (glyph == Art::TGlyph::Text)
    button->SetCaptionPicture(w, h, caption);
  else
    button->SetPicture(Art::ButtonStrip(w, h, glyph));
  button->move(x, y);
  if (!hint.isEmpty()) button->setToolTip(hint);
  return button;
}

// The label for the colon sits 5 pixels left of the field.
QLineEdit* MakeTimeField(QWidget* owner, int x, bool colon) {
  if (colon) MakeLabel(owner, ":", x - 5, 448)->setStyleSheet("color: #8b98a8;");
  auto* field = new QLineEdit("00", owner);
  field->setGeometry(x, 448, 18, 17);
  // Two characters at most, which matches RangeFieldChange acting only on text of exactly two
  // characters.
  field->setMaxLength(2);
  field->setFrame(false);
  field->setAlignment(Qt::AlignCenter);
  field->setContextMenuPolicy(Qt::PreventContextMenu);
  field->setStyleSheet("border: none; padding: 0; font-size: 11px;");
  return field;
}

// The path field is light, so its black file name and silver hint both read.
QString PathStyle(const char* colour) {
  return QString("color: %1; background: #eef1f4; border: 1px solid #3a4758;").arg(colour);
}

}  // namespace

QString DialogStartFolder(const QString& video) {
  if (!video.isEmpty()) {
    // The folder of the last video, e.g. "/v" for "/v/a.avi", is used only while it is still a
    // directory; otherwise the search falls through.
    const QFileInfo folder(QFileInfo(video).absolutePath());
    if (folder.isDir()) return folder.absoluteFilePath();
  }
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!videos.isEmpty() && QFileInfo(videos).isDir()) return videos;
  return QDir::homePath();
}

bool TOpenDialog::Execute(QWidget* owner) {
  // A set Prompt replaces the dialog entirely, and its answer is returned unchanged.
  if (Prompt) return Prompt(*this);
  QStringList filters;
  for (const QString& entry : Filter) {
    const QStringList parts = entry.split('|');
    // "MPEG *.mpg;*.mpeg|*.mpg;*.mpeg" becomes "MPEG *.mpg;*.mpeg (*.mpg *.mpeg)", the form
    // QFileDialog reads.
    filters << parts[0] + " (" + QString(parts[1]).replace(';', ' ') + ")";
  }
  QFileDialog dialog(owner, "Open", InitialDir);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(filters);
  // FilterIndex counts from 1; value() gives an empty string for an index outside the list.
  dialog.selectNameFilter(filters.value(FilterIndex - 1));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // Written back counted from 1; a filter not found in the list gives 0.
  FilterIndex = filters.indexOf(dialog.selectedNameFilter()) + 1;
  FileName = dialog.selectedFiles().first();
  return true;
}

void TPaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // buffer_ refers to the form's TimelineBuffer, which PaintBox1Paint rebuilds before it calls
  // update().
  painter.drawImage(0, 0, buffer_);
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
  emit mouseDown(static_cast<int>(event->position().x()));
}

TForm1::TForm1(std::unique_ptr<IVideoDecoder> decoder, QWidget* owner)
    : QWidget(owner, Qt::FramelessWindowHint | Qt::Window), TPlayer(std::move(decoder)) {
  setWindowTitle("Stillex");
  // With no title bar, MIN_BUTTON and EXIT_BUTTON stand in for its buttons.
  setFixedSize(805, 546);
  // Keys go to the window itself until the user clicks a control.
  setFocusPolicy(Qt::StrongFocus);

  // Created first, so every control made after it stacks above the background.
  MAIN_IMAGE = new TImage(this, Art::MainBackground());
  using Art::TGlyph;
  PLAY_BUTTON = MakeButton(this, 34, 423, 34, 31, TGlyph::Play, {}, "Play");
  PAUSE_BUTTON = MakeButton(this, 74, 423, 34, 31, TGlyph::Pause, {}, "Pause");
  STOP_BUTTON = MakeButton(this, 114, 423, 34, 31, TGlyph::Stop, {}, "Stop");
  PREV_BUTTON = MakeButton(this, 154, 423, 34, 31, TGlyph::Previous, {}, "Previous frame");
  NEXT_BUTTON = MakeButton(this, 194, 423, 34, 31, TGlyph::Next, {}, "Next frame");
  CAP_BUTTON = MakeButton(this, 234, 423, 34, 31, TGlyph::Capture, {}, "Capture");
  OPEN_BUTTON = MakeButton(this, 388, 53, 67, 31, TGlyph::Text, "Open");
  path = new QLineEdit(kPathHint, this);
  path->setGeometry(107, 58, 265, 21);
  path->setReadOnly(true);
  path->setFocusPolicy(Qt::ClickFocus);
  path->setCursorPosition(0);
  path->setStyleSheet(PathStyle("silver"));
  ui::ShrinkFontToShow(path, kPathHint);

  Panel3 = new QWidget(this);
  Panel3->setGeometry(29, 90, 478, 318);
  Panel3->setStyleSheet("background: black;");
  display = new TImage(Panel3);
  display->resize(478, 318);
  // The QImage wraps DisplayPicture's bits without a copy, with its row stride, so a frame written
  // there shows once display->update() runs, as FrameShown and ShowNoVideo do.
  display->SetPicture(QImage(DisplayPicture.Bits(), DisplayPicture.Width(), DisplayPicture.Height(),
                             static_cast<qsizetype>(DisplayPicture.RowBytes()),
                             QImage::Format_RGB32));
  display->setCursor(Qt::PointingHandCursor);

  const char* captions[] = {
      "Duration:", "Total frames:", "Size:", "Aspect:", "Frame Rate:", "Work Area:"};
  // Each slot receives the value label created beside its caption; rows are 21 pixels apart from y
  // 96, so "Work Area:" lands at y 201.
  QLabel** values[] = {&duration_info, &frame_info, &size_info,
                       &aspect_info,   &fps_info,   &work_info};
  for (int i = 0; i < 6; ++i) {
    MakeLabel(this, captions[i], 530, 96 + i * 21)->setStyleSheet("color: #8b98a8;");
    *values[i] = MakeLabel(this, "", 625, 96 + i * 21, 12, 160);
  }
  MakeLabel(this, "Output Size:", 530, 232)->setStyleSheet("color: #8b98a8;");
  ComboBox2 = new ui::TSkinComboBox(this);
  ComboBox2->addItems({"Original Size", "User-defined"});
  ComboBox2->setGeometry(625, 229, 155, 22);
  pic_width = new ui::TSkinSpinEdit(this);
  pic_width->setGeometry(530, 257, 70, 22);
  MakeLabel(this, "x", 606, 259);
  pic_height = new ui::TSkinSpinEdit(this);
  pic_height->setGeometry(618, 257, 70, 22);
  ComboBox1 = new ui::TSkinComboBox(this);
  ComboBox1->addItems({"Smooth", "Sharpen", "Sawtooth"});
  ComboBox1->setCurrentIndex(1);
  ComboBox1->setGeometry(696, 257, 84, 22);
  CheckBox5 = new QCheckBox("Constrain Proportion", this);
  CheckBox5->setChecked(true);
  CheckBox5->setGeometry(530, 284, 250, 20);
  // Pictures per second as a float: 1 to start, steps of 0.5, up to 10000.
  IPS = new ui::TSkinSpinEdit(this, ui::TSkinSpinEdit::TValueType::vtFloat);
  IPS->setGeometry(529, 312, 64, 22);
  IPS->SetValue(1);
  IPS->SetIncrement(0.5);
  IPS->SetMaxValue(10000);
  MakeLabel(this, "Images Per Second.", 600, 315);
  total_info = MakeLabel(this, "", 600, 335, 12, 180);
  RadioButton1 = new ui::TRadioButton("Serial Pictures", this);
  RadioButton1->setChecked(true);
  RadioButton1->setGeometry(530, 362, 120, 20);
  RadioButton2 = new ui::TRadioButton("Animated GIF", this);
  RadioButton2->setGeometry(655, 362, 120, 20);
  RUN_BUTTON = MakeButton(this, 530, 392, 250, 30, TGlyph::Text, "Run");
  KivButton1 = MakeButton(this, 688, 426, 66, 25, TGlyph::Text, "Effects");
  effects_Image = new TImage(this);
  effects_Image->setGeometry(534, 429, 20, 20);
  Label11 = MakeLabel(this, "None", 560, 430, 12, 120);

  HELP_BUTTON = MakeButton(this, 15, 500, 67, 21, TGlyph::Text, "Help");
  ABOUT_BUTTON = MakeButton(this, 87, 500, 67, 21, TGlyph::Text, "About");
  HOME_BUTTON = MakeButton(this, 159, 500, 67, 21, TGlyph::Text, "Home");
  EMAIL_BUTTON = MakeButton(this, 231, 500, 67, 21, TGlyph::Text, "E-mail");
  MIN_BUTTON = MakeButton(this, 708, 1, 39, 27, TGlyph::Minimise);
  EXIT_BUTTON = MakeButton(this, 747, 1, 49, 27, TGlyph::Close);

  Image1 = Art::TimelineStrip();
  Image2 = Art::TimelineTick();
  // The paint box keeps a reference to TimelineBuffer, so that member must outlive it.
  PaintBox1 = new TPaintBox(this, TimelineBuffer);
  PaintBox1->setGeometry(282, 431, 219, 15);
  work_image = new TImage(this, Art::WorkBar(kTimelineLength));
  work_image->hide();
  Panel1 = new TImage(this, Art::Marker(true));
  Panel1->setToolTip("Start");
  Panel2 = new TImage(this, Art::Marker(false));
  Panel2->setToolTip("End");
  // Both markers start at the ends of the timeline, and the work bar is placed between them.
  Panel1->move(kMarkerLeftMin, kMarkerTop);
  Panel2->move(kMarkerLeftMax, kMarkerTop);
  PlaceWorkImage();
  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setText("Start");
  SpeedButton1->setToolTip("Set Start");
  SpeedButton1->setGeometry(282, 448, 30, 16);
  SpeedButton2 = new QToolButton(this);
  SpeedButton2->setText("End");
  SpeedButton2->setToolTip("Set End");
  SpeedButton2->setGeometry(400, 448, 30, 16);
  for (QToolButton* b : {SpeedButton1, SpeedButton2}) {
    b->setCursor(Qt::DragMoveCursor);
    b->setStyleSheet(
        "QToolButton { color: #e6edf3; background: #2b3646; border: 1px solid #3a4758;"
        " border-radius: 2px; font-size: 10px; } QToolButton:hover { border-color: #2fa4a9; }");
  }
  SH_EDIT = MakeTimeField(this, 313, false);
  SM_EDIT = MakeTimeField(this, 338, true);
  SS_EDIT = MakeTimeField(this, 363, true);
  EH_EDIT = MakeTimeField(this, 431, false);
  EM_EDIT = MakeTimeField(this, 456, true);
  ES_EDIT = MakeTimeField(this, 481, true);

  // Every 200 ms while playing, Timer1Timer shows the position; SetPlayTimer is what starts and
  // stops it.
  Timer1.setInterval(200);
  connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  connect(MAIN_IMAGE, &TImage::mouseDown, this, &TForm1::MAIN_IMAGEMouseDown);
  connect(PLAY_BUTTON, &TKivButton::clicked, this, &TForm1::PLAY_BUTTONClick);
  connect(PAUSE_BUTTON, &TKivButton::clicked, this, &TForm1::PAUSE_BUTTONClick);
  connect(STOP_BUTTON, &TKivButton::clicked, this, &TForm1::STOP_BUTTONClick);
  connect(PREV_BUTTON, &TKivButton::clicked, this, &TForm1::PREV_BUTTONClick);
  connect(NEXT_BUTTON, &TKivButton::clicked, this, &TForm1::NEXT_BUTTONClick);
  connect(CAP_BUTTON, &TKivButton::clicked, this, &TForm1::CAP_BUTTONClick);
  connect(OPEN_BUTTON, &TKivButton::clicked, this, &TForm1::OPEN_BUTTONClick);
  connect(HELP_BUTTON, &TKivButton::clicked, this, &TForm1::HELP_BUTTONClick);
  connect(ABOUT_BUTTON, &TKivButton::clicked, this, &TForm1::ABOUT_BUTTONClick);
  connect(HOME_BUTTON, &TKivButton::clicked, this, &TForm1::HOME_BUTTONClick);
  connect(EMAIL_BUTTON, &TKivButton::clicked, this, &TForm1::EMAIL_BUTTONClick);
  connect(MIN_BUTTON, &TKivButton::clicked, this, &TForm1::MIN_BUTTONClick);
  connect(EXIT_BUTTON, &TKivButton::clicked, this, &TForm1::EXIT_BUTTONClick);
  connect(KivButton1, &TKivButton::clicked, this, &TForm1::KivButton1Click);
  connect(RUN_BUTTON, &TKivButton::clicked, this, &TForm1::RUN_BUTTONClick);
  connect(display, &TImage::clicked, this, &TForm1::displayClick);
  connect(PaintBox1, &TPaintBox::mouseDown, this, &TForm1::PaintBox1MouseDown);
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
  connect(SH_EDIT, &QLineEdit::textChanged, this, &TForm1::SH_EDITChange);
  connect(SM_EDIT, &QLineEdit::textChanged, this, &TForm1::SM_EDITChange);
  connect(SS_EDIT, &QLineEdit::textChanged, this, &TForm1::SS_EDITChange);
  connect(EH_EDIT, &QLineEdit::textChanged, this, &TForm1::EH_EDITChange);
  connect(EM_EDIT, &QLineEdit::textChanged, this, &TForm1::EM_EDITChange);
  connect(ES_EDIT, &QLineEdit::textChanged, this, &TForm1::ES_EDITChange);
  connect(IPS, &QDoubleSpinBox::valueChanged, this, &TForm1::IPSChange);
  // A choice in the list, also of the entry it shows; the list's text set from code runs
  // nothing.
  connect(ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Change);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm1::ComboBox1Change);
  connect(CheckBox5, &QCheckBox::clicked, this, &TForm1::CheckBox5Click);
  connect(pic_width, &QDoubleSpinBox::valueChanged, this, &TForm1::pic_widthChange);
  connect(pic_height, &QDoubleSpinBox::valueChanged, this, &TForm1::pic_heightChange);
  connect(RadioButton1, &QRadioButton::clicked, this, &TForm1::RadioButton1Click);
  // Both radio buttons run the same handler.
  connect(RadioButton2, &QRadioButton::clicked, this, &TForm1::RadioButton1Click);
  // The window's own controls take the skin; dialogs opened over it keep the desktop's look.
  for (QWidget* child : findChildren<QWidget*>()) child->setProperty("skin", true);
  setStyleSheet(ui::SkinStyleSheet());
  // FormCreate installs the event filter and sets the initial state before OutputControlsCreate
  // adds the output controls.
  FormCreate();
  OutputControlsCreate();
}

TForm1::~TForm1() {
  // Removes the filter FormCreate installed, so the application stops handing events to a
  // destroyed window.
  qApp->removeEventFilter(this);
}

void TForm1::FormCreate() {
  SetRoundRegion(this);
  // The marker drag and the key preview watch the application's events.
  qApp->installEventFilter(this);
  // A trailing '/' is ensured, so "/opt/app" becomes "/opt/app/" and file names such as the help
  // page can be appended directly.
  AppFolder = QCoreApplication::applicationDirPath().toStdString();
  if (AppFolder.empty() || AppFolder.back() != '/') AppFolder += '/';
  PlayState.FramesPerSecond = 0;
  PlayState.FrameCount = 0;
  ConstrainOn = true;
  AspectRatio = 0;
  EditsUpdating = false;
  Stopped = true;
  for (const char* entry : kOpenFilter) OpenDialog1.Filter << entry;
  OpenDialog1.FilterIndex = 7;
  // The player buttons stay disabled until an open succeeds.
  SetPlayerButtons(false);
  PaintBox1Paint();
}

TBusyCursor::TBusyCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor() {
  QApplication::restoreOverrideCursor();
}

// ---- window -------------------------------------------------------------------------------

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Takes focus so that a key press reaches the window rather than a field.
  setFocus();
}

void TForm1::MAIN_IMAGEMouseDown() {
  DragWindow(this);
}

void TForm1::MIN_BUTTONClick() {
  showMinimized();
}

void TForm1::EXIT_BUTTONClick() {
  close();
}

// Where no browser or mail program is set up, the user is told what to open by hand.
void TForm1::HELP_BUTTONClick() {
  // The help page is looked for next to the program, through the AppFolder that FormCreate built.
  const QString page = QString::fromStdString(AppFolder) + "Stillex Help.html";
  OpenOrTell(this, QUrl::fromLocalFile(page),
             "Nothing on this system opens the help page.\rPlease open it yourself:", page);
}

void TForm1::HOME_BUTTONClick() {
  VisitMakerPage(this);
}

void TForm1::EMAIL_BUTTONClick() {
  OpenOrTell(this, QUrl(QString("mailto:") + kMakerMail),
             "Nothing on this system writes e-mail.\rPlease write to:", kMakerMail);
}

void TForm1::ABOUT_BUTTONClick() {
  about_form->exec();
}

void TForm1::pathKeyPress() {
  // Run by eventFilter for any key with text on the read-only path field; that key is swallowed.
  ShowMessage(kPathHint);
}

void TForm1::SetPlayerButtons(bool enabled) {
  for (TKivButton* b :
       {PLAY_BUTTON, PAUSE_BUTTON, STOP_BUTTON, PREV_BUTTON, NEXT_BUTTON, CAP_BUTTON})
    b->setEnabled(enabled);
}

// Qualified, because the member hides the global function of the same name.
void TForm1::ProcessMessages() {
  ::ProcessMessages();
}

void TForm1::FrameShown() {
  display->update();
}

void TForm1::SetPlayTimer(bool on) {
  if (on)
    Timer1.start();
  else
    Timer1.stop();
}

void TForm1::OPEN_BUTTONClick() {
  {
    // The busy scope ends with the inner block, before CloseWhenIdle looks at Busy().
    BusyScope busy(*this);
    OpenFromDialog();
  }
  CloseWhenIdle();
}

void TForm1::OpenFromDialog() {
  Pause();  // a running play loop ends when this returns
  // Disabled so that events run by ProcessMessages cannot start a second open.
  OPEN_BUTTON->setEnabled(false);
  // Pending events run here, and a close among them sets closeRequested_, which the next line
  // checks.
  ProcessMessages();
  // The folder of the video chosen last is remembered for this session only, as the program
  // keeps no such setting.
  OpenDialog1.InitialDir = DialogStartFolder(OpenDialog1.FileName);
  // Each ProcessMessages call can deliver a close, so closeRequested_ is checked again before any
  // further step.
  if (!closeRequested_ && OpenDialog1.Execute(this)) {
    path->setStyleSheet(PathStyle("black"));
    path->setText(OpenDialog1.FileName);
    path->setCursorPosition(0);
    ProcessMessages();
    if (!closeRequested_) {
      // The busy cursor ends before a box can tell the open failed.
      const TOpenResult result = [this] {
        const TBusyCursor busy;
        return OpenVideo(OpenDialog1.FileName.toStdString());
      }();
      // ShowOpened runs after the busy cursor has gone, so its message boxes show the normal
      // cursor.
      ShowOpened(result);
    }
  }
  ProcessMessages();
  OPEN_BUTTON->setEnabled(true);
}

void TForm1::ShowOpened(TOpenResult result) {
  switch (result) {
    case TOpenResult::LibsNotLoaded:
      ShowMessage("Launch error, please reinstall.");
      break;
    case TOpenResult::NotRecognized:
    case TOpenResult::NoMemory:
      // Short of memory the box says so in the system's words, set in as the format's message.
      ShowSureForm(this, 1,
                   result == TOpenResult::NoMemory
                       ? QString::fromStdString("       " + MemoryShortageText())
                       : QString(kNotRecognized));
      path->clear();
      ShowNoVideo();
      break;
    case TOpenResult::Opened:
      // Index 0 is "Original Size", and the size fields take the video's size before
      // CheckBox5Click reacts to them.
      ComboBox2->setCurrentIndex(0);
      pic_width->SetValue(VideoWidth);
      pic_height->SetValue(VideoHeight);
      CheckBox5Click();
      // Raised so the end fields that ShowEndFields fills do not run RangeFieldChange.
      EditsUpdating = true;
      duration_info->setText(QString::fromStdString(LabelTimeText(MediaDuration)));
      frame_info->setText(QString::number(PlayState.FrameCount));
      size_info->setText(QString("%1 x %2").arg(VideoWidth).arg(VideoHeight));
      aspect_info->setText(QString::fromStdString(AspectText(VideoWidth, VideoHeight)));
      fps_info->setText(QString("%1 FPS").arg(PlayState.FramesPerSecond));
      TotalsUpdate();
      for (QLineEdit* f : {SH_EDIT, SM_EDIT, SS_EDIT}) f->setText("00");
      ShowEndFields(MediaDuration);
      EditsUpdating = false;
      work_image->show();
      // The position goes back to the first frame, so the timeline is repainted with no ticks
      // beyond the start.
      PlayState.FrameIndex = 0;
      PaintBox1Paint();
      SetPlayerButtons(true);
      // A new video's range starts as the whole timeline, with the markers at both ends.
      Panel1->move(kMarkerLeftMin, kMarkerTop);
      Panel2->move(kMarkerLeftMax, kMarkerTop);
      PlaceWorkImage();
      break;
  }
}

void TForm1::ShowNoVideo() {
  SetPlayerButtons(false);
  for (QLabel* label : {duration_info, frame_info, size_info, aspect_info, fps_info, work_info})
    label->clear();
  TotalsUpdate();
  // TotalsUpdate has just written work_info from the range, so it is cleared once more.
  work_info->clear();
  EditsUpdating = true;
  for (QLineEdit* f : {SH_EDIT, SM_EDIT, SS_EDIT, EH_EDIT, EM_EDIT, ES_EDIT}) f->setText("00");
  EditsUpdating = false;
  work_image->hide();
  Panel1->move(kMarkerLeftMin, kMarkerTop);
  Panel2->move(kMarkerLeftMax, kMarkerTop);
  PlaceWorkImage();
  // The display goes black through the shared bits, then repaints.
  DisplayPicture.Fill(vcl::RGB(0, 0, 0));
  display->update();
  PaintBox1Paint();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Playback is stopped on every close attempt, including one that is deferred.
  Stopped = true;
  Timer1.stop();
  if (Busy()) {
    // A play loop or an open runs below this call; it ends first, then the window closes.
    closeRequested_ = true;
    event->ignore();
    return;
  }
  closeRequested_ = false;
  FAVProbe->CloseFile();
  event->accept();
}

void TForm1::CloseWhenIdle() {
  // Closing again goes back through closeEvent, which now finds nothing busy and accepts.
  if (closeRequested_ && !Busy()) close();
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  WMMove();
}

// ---- playback ------------------------------------------------------------------------------

void TForm1::PLAY_BUTTONClick() {
  // Already playing, the running loop goes on; while an open runs, the video is changing.
  if (!Stopped || Busy()) return;
  // Play may run until playback ends, so a close asked for meanwhile is carried out after it
  // returns.
  Play();
  CloseWhenIdle();
}

void TForm1::PAUSE_BUTTONClick() {
  Pause();
}

void TForm1::STOP_BUTTONClick() {
  const TBusyCursor busy;
  StopPlayback();
  // After a stop, the start fields show RangeStart rather than the last position.
  ShowStartFields(RangeStart);
  PaintBox1Paint();
}

void TForm1::ShowPosition(std::int64_t position) {
  // A negative position means nothing new to show, and all fields are left as they are.
  if (position < 0) return;
  ShowStartFields(position);
  ShowEndFields(RangeEnd);
  PaintBox1Paint();
}

void TForm1::PREV_BUTTONClick() {
  // Stepping pauses first, so the timer cannot overwrite the stepped position.
  Pause();
  const TBusyCursor busy;
  ShowPosition(PreviousFrame());
}

void TForm1::NEXT_BUTTONClick() {
  Pause();
  const TBusyCursor busy;
  ShowPosition(NextFrame());
}

void TForm1::Timer1Timer() {
  ShowPosition(TimerPosition());
}

void TForm1::FormKeyDown(int key) {
  // Space toggles between play and pause according to Stopped.
  if (key == Qt::Key_Space) {
    if (Stopped)
      PLAY_BUTTONClick();
    else
      PAUSE_BUTTONClick();
  } else if (key == Qt::Key_Escape) {
    // AbortSeek stays set while Escape is held; FormKeyUp clears it, and eventFilter ignores
    // auto-repeated releases.
    AbortSeek = true;
  }
}

void TForm1::FormKeyUp(int key) {
  if (key == Qt::Key_Escape) AbortSeek = false;
}

void TForm1::displayClick() {
  // A click on the picture acts like Space.
  FormKeyDown(Qt::Key_Space);
}

// ---- timeline and range --------------------------------------------------------------------

void TForm1::ShowFields(QLineEdit* hours, QLineEdit* minutes, QLineEdit* seconds,
                        std::int64_t time) {
  // FieldTimeText's "hh:mm:ss" is split at ':'; value() gives an empty string for a part that is
  // missing.
  const QStringList text = QString::fromStdString(FieldTimeText(time)).split(':');
  EditsUpdating = true;
  hours->setText(text.value(0));
  minutes->setText(text.value(1));
  seconds->setText(text.value(2));
  EditsUpdating = false;
}

void TForm1::ShowStartFields(std::int64_t time) {
  ShowFields(SH_EDIT, SM_EDIT, SS_EDIT, time);
}

void TForm1::ShowEndFields(std::int64_t time) {
  ShowFields(EH_EDIT, EM_EDIT, ES_EDIT, time);
}

void TForm1::TotalsUpdate() {
  // The range's length, followed by the picture count for the current IPS value.
  work_info->setText(QString::fromStdString(LabelTimeText(RangeEnd - RangeStart)));
  IPSChange();
}

void TForm1::IPSChange() {
  // UpdateTotals sets ExtractCount from the pictures per second, and the label shows it.
  UpdateTotals(IPS->Value());
  total_info->setText(QString::fromStdString(TotalText(ExtractCount)));
}

void TForm1::PlaceWorkImage() {
  // The bar starts 11 pixels into the start marker and is never narrower than 1 pixel: markers at
  // x 100 and 160 give x 111 and width 60.
  work_image->setGeometry(Panel1->x() + 11, 419, std::max(Panel2->x() - Panel1->x(), 1), 4);
}

void TForm1::PaintBox1Paint() {
  // Each paint starts from a fresh copy of the strip, so ticks left from an earlier position
  // vanish.
  TimelineBuffer = Image1.copy();
  if (VideoOpen()) {
    const int n = FrameIndexToPixel(PlayState.FrameIndex, PlayState.FrameCount);
    QPainter painter(&TimelineBuffer);
    // One tick per pixel from x 6 to 6 + n, clipped to the buffer; n = 3 draws four ticks, at x 6,
    // 7, 8 and 9.
    for (int x = 6; x <= 6 + n && x < TimelineBuffer.width(); ++x) painter.drawImage(x, 0, Image2);
  }
  PaintBox1->update();
}

void TForm1::PaintBox1MouseDown(int x) {
  if (!VideoOpen()) return;
  Pause();
  const TBusyCursor busy;
  // Subtracting 6 puts the press on the same origin as the ticks; a negative result means the
  // press selected nothing.
  const std::int64_t t = TimelinePressed(x - 6);
  if (t < 0) return;
  PaintBox1Paint();
  ShowStartFields(t);
}

void TForm1::SpeedButton1Click() {
  if (!VideoOpen()) return;
  // SetStart gives the marker's new left, or a negative value when the start is not set.
  const int left = SetStart();
  if (left < 0) return;
  Panel1->move(left, kMarkerTop);
  PlaceWorkImage();
  TotalsUpdate();
  PaintBox1Paint();
}

void TForm1::SpeedButton2Click() {
  if (!VideoOpen()) return;
  const int left = SetEnd();
  if (left < 0) return;
  Panel2->move(left, kMarkerTop);
  PlaceWorkImage();
  TotalsUpdate();
  PaintBox1Paint();
  ShowEndFields(RangeEnd);
}

void TForm1::RangeFieldChange(QLineEdit* field, bool startSide) {
  // Nothing happens with no video, while code writes the fields, or before both digits of a field
  // are typed.
  if (!VideoOpen() || EditsUpdating || field->text().size() != 2) return;
  auto fieldsTime = [&] {
    QLineEdit* h = startSide ? SH_EDIT : EH_EDIT;
    QLineEdit* m = startSide ? SM_EDIT : EM_EDIT;
    QLineEdit* s = startSide ? SS_EDIT : ES_EDIT;
    return FieldsTime(h->text().toStdString(), m->text().toStdString(), s->text().toStdString());
  };
  std::int64_t t = fieldsTime();
  // At or over the limit, the typed field is reset to "00"; that reset text runs this handler
  // again, which then applies the smaller time.
  if (t >= RangeFieldLimit()) {
    // The reset text runs this handler once more; that run does the rest.
    field->setText("00");
    return;
  }
  Pause();
  const TBusyCursor busy;
  // When ApplyRangeTime refuses the time, the timeline and markers are left as they were.
  if (!ApplyRangeTime(startSide, t)) return;
  PaintBox1Paint();
  (startSide ? Panel1 : Panel2)->move(MarkerLeftFor(t), kMarkerTop);
  PlaceWorkImage();
  TotalsUpdate();
}

bool TForm1::MarkerHook(QObject* watched, QEvent* event) {
  // Only the two markers matter; all other objects' mouse events pass untouched.
  const bool onMarker = watched == Panel1 || watched == Panel2;
  if (!onMarker) return false;
  // Callers pass only mouse events, which is what makes this cast hold.
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const int screenX = static_cast<int>(mouse->globalPosition().x());
  // A left press records the screen x and starts a drag even with no video open.
  if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    DragX = screenX;
    Dragging = true;
    // Returns false every time, so the markers still receive their own events.
    return false;
  }
  if (!VideoOpen()) return false;
  TImage* marker = static_cast<TImage*>(watched);
  const bool start = marker == Panel1;
  EditsUpdating = true;
  // Releasing ends the drag and, while the player buttons are enabled, turns the marker's x into a
  // time for the fields and totals.
  if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
      Dragging) {
    Dragging = false;
    // The player buttons are enabled only while a video is open, so this gates the update on that.
    if (PLAY_BUTTON->isEnabled()) {
      Pause();
      const TBusyCursor busy;
      const std::int64_t t = MarkerReleased(start, marker->x());
      PaintBox1Paint();
      EditsUpdating = false;
      if (start)
        ShowStartFields(t);
      else
        ShowEndFields(t);
      TotalsUpdate();
    }
  } else if (event->type() == QEvent::MouseMove && Dragging && PLAY_BUTTON->isEnabled()) {
    // The move adds the screen distance since the last event, e.g. marker at 100, DragX 500, mouse
    // at 507 asks for 107, then ClampDraggedMarker limits it against the other marker.
    const int other = (start ? Panel2 : Panel1)->x();
    marker->move(ClampDraggedMarker(start, marker->x() + screenX - DragX, other), kMarkerTop);
    DragX = screenX;
    PlaceWorkImage();
  }
  // Cleared on every path, including the release branch that already cleared it.
  EditsUpdating = false;
  return false;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Installed on the application, so this sees events for every object in the program.
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
      MarkerHook(watched, event);
      break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      // The window sees its keys first: key events reach its native window before any widget.
      if (watched->isWindowType() && static_cast<QWindow*>(watched) == windowHandle()) {
        // A press, auto-repeats included, goes to FormKeyDown; only a real release goes to
        // FormKeyUp.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (event->type() == QEvent::KeyPress)
          FormKeyDown(key);
        else if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
          FormKeyUp(key);
      }
      // Keys with text on the read-only path are swallowed and answered with the hint; keys
      // without text, such as the arrows, still move the cursor.
      if (watched == path && event->type() == QEvent::KeyPress &&
          !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
        pathKeyPress();
        return true;
      }
      break;
    default:
      break;
  }
  // Everything not swallowed above goes on to its target.
  return QWidget::eventFilter(watched, event);
}
