/*
 * Builds the main window and reacts to its controls. The constructor makes every control at fixed
 * coordinates in a set order, then SetStartState installs an application-wide event filter that
 * drives the range-marker drag and the window's keys. The player calls made here (OpenVideo, Play,
 * SetStart and others) do the video work, and this file shows their results in the labels,
 * hh:mm:ss fields, markers and timeline. EditsUpdating is raised while code writes the time
 * fields, so their handlers ignore those writes. A close that arrives while Busy is held back
 * through closeRequested_ and carried out by CloseWhenIdle once the running call returns.
 */
#include "app/windows/MainWindow.h"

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

#include "app/run/MemoryRoom.h"
#include "app/windows/AboutBox.h"
#include "app/windows/Art.h"
#include "app/windows/Forms.h"
#include "app/windows/Maker.h"
#include "app/windows/MessageBox.h"
#include "app/windows/StripButton.h"
#include "platform/ui/Fit.h"
#include "platform/ui/RadioButton.h"
#include "platform/ui/SkinControls.h"

TMainWindow* MainWindow = nullptr;

namespace {

constexpr int kMarkerTop = 412;
const char kPathHint[] = "Please click 'Open' button to load your video.";
const char kNotRecognized[] = "       Can not be recognize the video format!";

// Each entry is a caption and its patterns, split by '|'; Execute turns them into Qt's filter
// form. SetStartState selects the seventh entry, All Media, through the 1-based FilterIndex.
const char* const kOpenFilter[] = {
    "AVI *.avi|*.avi",
    "MPEG *.mpg;*.mpeg;*.m1v;*.mp2|*.mpg;*.mpeg;*.m1v;*.mp2",
    "Windows Media *.wmv;*.wm;*.asf|*.wmv;*.wm;*.asf",
    "DVD *.vob|*.vob",
    "MicroSoft TV *.dvr-ms|*.dvr-ms",
    "RealMedia *.rm;*.rmvb|*.rm;*.rmvb",
    // Every kind docs/videos.md lists, the older entries' kinds first.
    "All Media|*.avi;*.mpg;*.mpeg;*.m1v;*.mp2;*.wmv;*.wm;*.asf;*.vob;*.dvr-ms;*.rm;*.rmvb;*.mp4;"
    "*.3gp;*.mov;*.mkv;*.webm;*.m4v;*.3g2;*.f4v;*.flv;*.ts;*.m2ts;*.mts;*.m2t;*.m2v;*.264;"
    "*.h264;*.265;*.h265;*.hevc;*.mjpeg;*.mjpg;*.ogv;*.divx;*.wtv;*.mxf;*.dv;*.y4m;*.ivf",
    "Other Media *.*|*.*",
};

// Text buttons get a caption picture sized to the button, and every other glyph gets a plain
// strip. A tooltip is set only when a hint is given.
TStripButton* MakeButton(QWidget* owner, int x, int y, int w, int h, Art::TGlyph glyph,
                         const QString& caption = {}, const QString& hint = {}) {
  auto* button = new TStripButton(owner);
  if (glyph == Art::TGlyph::Text)
    button->SetCaptionPicture(w, h, caption);
  else
    button->SetPicture(Art::ButtonStrip(w, h, glyph));
  button->move(x, y);
  if (!hint.isEmpty()) button->setToolTip(hint);
  return button;
}

// The colon label sits 5 pixels left of its field. Each field holds at most two characters, which
// is the length RangeFieldChange waits for.
QLineEdit* MakeTimeField(QWidget* owner, int x, bool colon) {
  if (colon) MakeLabel(owner, ":", x - 5, 448)->setStyleSheet("color: #8b98a8;");
  auto* field = new QLineEdit("00", owner);
  field->setGeometry(x, 448, 18, 17);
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

// Falls back from the last video's folder, if it still exists, to the system's Movies folder, then
// to the home folder. An empty video name skips the first step.
QString DialogStartFolder(const QString& video) {
  if (!video.isEmpty()) {
    const QFileInfo folder(QFileInfo(video).absolutePath());
    if (folder.isDir()) return folder.absoluteFilePath();
  }
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!videos.isEmpty() && QFileInfo(videos).isDir()) return videos;
  return QDir::homePath();
}

// A set Prompt replaces the dialog entirely. Each filter is rewritten into Qt's form, so "DVD
// *.vob|*.vob" becomes "DVD *.vob (*.vob)"; every entry needs a '|'. FilterIndex is 1-based both
// ways: an out-of-range index selects nothing, and a filter that cannot be found stores 0.
bool TOpenDialog::Execute(QWidget* owner) {
  if (Prompt) return Prompt(*this);
  QStringList filters;
  for (const QString& entry : Filter) {
    const QStringList parts = entry.split('|');
    filters << parts[0] + " (" + QString(parts[1]).replace(';', ' ') + ")";
  }
  QFileDialog dialog(owner, "Open", InitialDir);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.value(FilterIndex - 1));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FilterIndex = filters.indexOf(dialog.selectedNameFilter()) + 1;
  FileName = dialog.selectedFiles().first();
  return true;
}

void TPaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, buffer_);
}

// Reports the x of the press in the box's own pixels.
void TPaintBox::mousePressEvent(QMouseEvent* event) {
  emit mouseDown(static_cast<int>(event->position().x()));
}

TMainWindow::TMainWindow(std::unique_ptr<IVideoDecoder> decoder, QWidget* owner)
    : QWidget(owner, Qt::FramelessWindowHint | Qt::Window), TPlayer(std::move(decoder)) {
  setWindowTitle("Stillex");
  setFixedSize(kMainWindowSize);
  // Keys go to the window itself until the user clicks a control.
  setFocusPolicy(Qt::StrongFocus);
  // The steps make the controls in this order, which is their stacking and tab order.
  background = new TImage(this, Art::MainBackground());
  connect(background, &TImage::mouseDown, this, &TMainWindow::BackgroundPressed);
  MakeTransportRow();
  MakePathAndDisplay();
  MakeInformationLabels();
  MakeOutputControls();
  MakeFooterButtons();
  MakeTimeline();
  MakeRangeFields();
  // The window's own controls take the skin; dialogs opened over it keep the desktop's look.
  for (QWidget* child : findChildren<QWidget*>()) child->setProperty("skin", true);
  // Only the children that exist at this point were marked for the skin above; controls made later
  // do not get the mark.
  setStyleSheet(ui::SkinStyleSheet());
  // SetStartState comes after the controls are made, because it disables the player buttons and
  // paints the timeline.
  SetStartState();
  OutputControlsCreate();
}

void TMainWindow::MakeTransportRow() {
  using Art::TGlyph;
  // Six 34 x 31 buttons, 40 pixels apart, starting at x 34.
  playButton = MakeButton(this, 34, 423, 34, 31, TGlyph::Play, {}, "Play");
  pauseButton = MakeButton(this, 74, 423, 34, 31, TGlyph::Pause, {}, "Pause");
  stopButton = MakeButton(this, 114, 423, 34, 31, TGlyph::Stop, {}, "Stop");
  previousFrameButton = MakeButton(this, 154, 423, 34, 31, TGlyph::Previous, {}, "Previous frame");
  nextFrameButton = MakeButton(this, 194, 423, 34, 31, TGlyph::Next, {}, "Next frame");
  captureButton = MakeButton(this, 234, 423, 34, 31, TGlyph::Capture, {}, "Capture");
  // At 200 ms, the play tick updates the position five times a second.
  playTimer.setInterval(200);
  connect(&playTimer, &QTimer::timeout, this, &TMainWindow::PlayTick);
  connect(playButton, &TStripButton::clicked, this, &TMainWindow::PlayClicked);
  connect(pauseButton, &TStripButton::clicked, this, &TMainWindow::PauseClicked);
  connect(stopButton, &TStripButton::clicked, this, &TMainWindow::StopClicked);
  connect(previousFrameButton, &TStripButton::clicked, this, &TMainWindow::StepBack);
  connect(nextFrameButton, &TStripButton::clicked, this, &TMainWindow::StepForward);
  connect(captureButton, &TStripButton::clicked, this, &TMainWindow::CaptureClicked);
}

void TMainWindow::MakePathAndDisplay() {
  openButton = MakeButton(this, 388, 53, 67, 31, Art::TGlyph::Text, "Open");
  path = new QLineEdit(kPathHint, this);
  path->setGeometry(107, 58, 265, 21);
  path->setReadOnly(true);
  // Click focus alone keeps Tab from stopping on the read-only path.
  path->setFocusPolicy(Qt::ClickFocus);
  path->setCursorPosition(0);
  path->setStyleSheet(PathStyle("silver"));
  ui::ShrinkFontToShow(path, kPathHint);

  displayPanel = new QWidget(this);
  displayPanel->setGeometry(29, 90, 478, 318);
  displayPanel->setStyleSheet("background: black;");
  display = new TImage(displayPanel);
  display->resize(478, 318);
  // The QImage wraps DisplayPicture's pixels without copying them, so anything drawn into
  // DisplayPicture shows on the next update. That buffer must keep its place and size for as long
  // as the display lives.
  display->SetPicture(QImage(DisplayPicture.Bits(), DisplayPicture.Width(), DisplayPicture.Height(),
                             static_cast<qsizetype>(DisplayPicture.RowBytes()),
                             QImage::Format_RGB32));
  display->setCursor(Qt::PointingHandCursor);
  connect(openButton, &TStripButton::clicked, this, &TMainWindow::ChooseAndOpen);
  connect(display, &TImage::clicked, this, &TMainWindow::DisplayClicked);
}

void TMainWindow::MakeInformationLabels() {
  const char* captions[] = {
      "Duration:", "Total frames:", "Size:", "Aspect:", "Frame Rate:", "Work Area:"};
  QLabel** values[] = {&durationLabel, &frameCountLabel, &videoSizeLabel,
                       &aspectLabel,   &frameRateLabel,  &rangeLengthLabel};
  // Caption and value rows are 21 pixels apart from y 96, with the values in a column at x 625.
  for (int i = 0; i < 6; ++i) {
    MakeLabel(this, captions[i], 530, 96 + i * 21)->setStyleSheet("color: #8b98a8;");
    *values[i] = MakeLabel(this, "", 625, 96 + i * 21, 12, 160);
  }
}

// The output size, pictures per second, the output mode, Run and the chosen effect.
void TMainWindow::MakeOutputControls() {
  MakeLabel(this, "Output Size:", 530, 232)->setStyleSheet("color: #8b98a8;");
  sizeList = new ui::TSkinComboBox(this);
  sizeList->addItems({"Original Size", "User-defined"});
  sizeList->setGeometry(625, 229, 155, 22);
  widthSpin = new ui::TSkinSpinEdit(this);
  widthSpin->setGeometry(530, 257, 70, 22);
  MakeLabel(this, "x", 606, 259);
  heightSpin = new ui::TSkinSpinEdit(this);
  heightSpin->setGeometry(618, 257, 70, 22);
  filterList = new ui::TSkinComboBox(this);
  filterList->addItems({"Smooth", "Sharpen", "Sawtooth"});
  // The starting values here and for the spins are set before the signals are connected below, so
  // building the window runs none of the change handlers.
  filterList->setCurrentIndex(1);
  filterList->setGeometry(696, 257, 84, 22);
  constrainProportionBox = new QCheckBox("Constrain Proportion", this);
  constrainProportionBox->setChecked(true);
  constrainProportionBox->setGeometry(530, 284, 250, 20);
  imagesPerSecondSpin = new ui::TSkinSpinEdit(this, ui::TSkinSpinEdit::TValueType::vtFloat);
  imagesPerSecondSpin->setGeometry(529, 312, 64, 22);
  imagesPerSecondSpin->SetValue(1);
  imagesPerSecondSpin->SetIncrement(0.5);
  imagesPerSecondSpin->SetMaxValue(10000);
  MakeLabel(this, "Images Per Second.", 600, 315);
  pictureCountLabel = MakeLabel(this, "", 600, 335, 12, 180);
  serialPicturesRadio = new ui::TRadioButton("Serial Pictures", this);
  serialPicturesRadio->setChecked(true);
  serialPicturesRadio->setGeometry(530, 362, 120, 20);
  animatedGifRadio = new ui::TRadioButton("Animated GIF", this);
  animatedGifRadio->setGeometry(655, 362, 120, 20);
  runButton = MakeButton(this, 530, 392, 250, 30, Art::TGlyph::Text, "Run");
  effectsButton = MakeButton(this, 688, 426, 66, 25, Art::TGlyph::Text, "Effects");
  effectImage = new TImage(this);
  effectImage->setGeometry(534, 429, 20, 20);
  effectLabel = MakeLabel(this, "None", 560, 430, 12, 120);

  connect(imagesPerSecondSpin, &QDoubleSpinBox::valueChanged, this,
          &TMainWindow::ImagesPerSecondChanged);
  // A choice in the list, also of the entry it shows; the list's text set from code runs
  // nothing.
  connect(sizeList, &QComboBox::activated, this, &TMainWindow::SizeListChanged);
  connect(filterList, &QComboBox::currentIndexChanged, this, &TMainWindow::FilterChanged);
  connect(constrainProportionBox, &QCheckBox::clicked, this,
          &TMainWindow::ConstrainProportionClicked);
  connect(widthSpin, &QDoubleSpinBox::valueChanged, this, &TMainWindow::WidthChanged);
  connect(heightSpin, &QDoubleSpinBox::valueChanged, this, &TMainWindow::HeightChanged);
  connect(serialPicturesRadio, &QRadioButton::clicked, this, &TMainWindow::OutputModeClicked);
  connect(animatedGifRadio, &QRadioButton::clicked, this, &TMainWindow::OutputModeClicked);
  connect(runButton, &TStripButton::clicked, this, &TMainWindow::RunClicked);
  connect(effectsButton, &TStripButton::clicked, this, &TMainWindow::ShowEffects);
}

// Help, About, Home and E-mail along the bottom; Minimise and Close at the top right.
void TMainWindow::MakeFooterButtons() {
  using Art::TGlyph;
  // Four 67 x 21 buttons, 72 pixels apart.
  helpButton = MakeButton(this, 15, 500, 67, 21, TGlyph::Text, "Help");
  aboutButton = MakeButton(this, 87, 500, 67, 21, TGlyph::Text, "About");
  homeButton = MakeButton(this, 159, 500, 67, 21, TGlyph::Text, "Home");
  emailButton = MakeButton(this, 231, 500, 67, 21, TGlyph::Text, "E-mail");
  minimizeButton = MakeButton(this, 708, 1, 39, 27, TGlyph::Minimise);
  exitButton = MakeButton(this, 747, 1, 49, 27, TGlyph::Close);
  connect(helpButton, &TStripButton::clicked, this, &TMainWindow::OpenHelp);
  connect(aboutButton, &TStripButton::clicked, this, &TMainWindow::ShowAbout);
  connect(homeButton, &TStripButton::clicked, this, &TMainWindow::VisitHomePage);
  connect(emailButton, &TStripButton::clicked, this, &TMainWindow::WriteEmail);
  connect(minimizeButton, &TStripButton::clicked, this, &TMainWindow::Minimize);
  connect(exitButton, &TStripButton::clicked, this, &TMainWindow::CloseClicked);
}

// The timeline, the range markers and the bar between them.
void TMainWindow::MakeTimeline() {
  timelineStrip = Art::TimelineStrip();
  timelineTick = Art::TimelineTick();
  timeline = new TPaintBox(this, TimelineBuffer);
  timeline->setGeometry(282, 431, 219, 15);
  // The bar is made at the full timeline length and hidden. PlaceRangeBar sizes it, and ShowOpened
  // shows it once a video opens.
  rangeBar = new TImage(this, Art::WorkBar(kTimelineLength));
  rangeBar->hide();
  startMarker = new TImage(this, Art::Marker(true));
  startMarker->setToolTip("Start");
  endMarker = new TImage(this, Art::Marker(false));
  endMarker->setToolTip("End");
  startMarker->move(kMarkerLeftMin, kMarkerTop);
  endMarker->move(kMarkerLeftMax, kMarkerTop);
  PlaceRangeBar();
  connect(timeline, &TPaintBox::mouseDown, this, &TMainWindow::TimelineClicked);
}

// Set Start and Set End, each beside its hh:mm:ss fields.
void TMainWindow::MakeRangeFields() {
  setStartButton = new QToolButton(this);
  setStartButton->setText("Start");
  setStartButton->setToolTip("Set Start");
  setStartButton->setGeometry(282, 448, 30, 16);
  setEndButton = new QToolButton(this);
  setEndButton->setText("End");
  setEndButton->setToolTip("Set End");
  setEndButton->setGeometry(400, 448, 30, 16);
  for (QToolButton* b : {setStartButton, setEndButton}) {
    b->setCursor(Qt::DragMoveCursor);
    b->setStyleSheet(
        "QToolButton { color: #e6edf3; background: #2b3646; border: 1px solid #3a4758;"
        " border-radius: 2px; font-size: 10px; } QToolButton:hover { border-color: #2fa4a9; }");
  }
  // The fields are 25 pixels apart; each minutes and seconds field has its colon just before it.
  startHoursEdit = MakeTimeField(this, 313, false);
  startMinutesEdit = MakeTimeField(this, 338, true);
  startSecondsEdit = MakeTimeField(this, 363, true);
  endHoursEdit = MakeTimeField(this, 431, false);
  endMinutesEdit = MakeTimeField(this, 456, true);
  endSecondsEdit = MakeTimeField(this, 481, true);
  connect(setStartButton, &QToolButton::clicked, this, &TMainWindow::SetStartClicked);
  connect(setEndButton, &QToolButton::clicked, this, &TMainWindow::SetEndClicked);
  connect(startHoursEdit, &QLineEdit::textChanged, this, &TMainWindow::StartHoursChanged);
  connect(startMinutesEdit, &QLineEdit::textChanged, this, &TMainWindow::StartMinutesChanged);
  connect(startSecondsEdit, &QLineEdit::textChanged, this, &TMainWindow::StartSecondsChanged);
  connect(endHoursEdit, &QLineEdit::textChanged, this, &TMainWindow::EndHoursChanged);
  connect(endMinutesEdit, &QLineEdit::textChanged, this, &TMainWindow::EndMinutesChanged);
  connect(endSecondsEdit, &QLineEdit::textChanged, this, &TMainWindow::EndSecondsChanged);
}

// Removes the application-wide filter that SetStartState installed, so no event reaches a
// destroyed window.
TMainWindow::~TMainWindow() {
  qApp->removeEventFilter(this);
}

void TMainWindow::SetStartState() {
  SetRoundRegion(this);
  // The marker drag and the key preview watch the application's events.
  qApp->installEventFilter(this);
  // The folder always ends in '/', so OpenHelp can append a file name to it directly.
  AppFolder = QCoreApplication::applicationDirPath().toStdString();
  if (AppFolder.empty() || AppFolder.back() != '/') AppFolder += '/';
  PlayState.FramesPerSecond = 0;
  PlayState.FrameCount = 0;
  ConstrainOn = true;
  AspectRatio = 0;
  EditsUpdating = false;
  Stopped = true;
  for (const char* entry : kOpenFilter) openDialog.Filter << entry;
  openDialog.FilterIndex = 7;
  SetPlayerButtons(false);
  PaintTimeline();
}

// Qt keeps override cursors on a stack, so each nested busy cursor restores the one before it.
TBusyCursor::TBusyCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor() {
  QApplication::restoreOverrideCursor();
}

// ---- window -------------------------------------------------------------------------------

void TMainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Focus goes to the window itself at each show.
  setFocus();
}

void TMainWindow::BackgroundPressed() {
  DragWindow(this);
}

void TMainWindow::Minimize() {
  showMinimized();
}

void TMainWindow::CloseClicked() {
  close();
}

// Where no browser or mail program is set up, the user is told what to open by hand.
void TMainWindow::OpenHelp() {
  const QString page = QString::fromStdString(AppFolder) + "Stillex Help.html";
  OpenOrTell(this, QUrl::fromLocalFile(page),
             "Nothing on this system opens the help page.\rPlease open it yourself:", page);
}

void TMainWindow::VisitHomePage() {
  VisitMakerPage(this);
}

void TMainWindow::WriteEmail() {
  OpenOrTell(this, QUrl(QString("mailto:") + kMakerMail),
             "Nothing on this system writes e-mail.\rPlease write to:", kMakerMail);
}

void TMainWindow::ShowAbout() {
  // exec runs a modal loop; AboutBox must already exist.
  AboutBox->exec();
}

void TMainWindow::PathKeyPressed() {
  ShowMessage(kPathHint);
}

void TMainWindow::SetPlayerButtons(bool enabled) {
  for (TStripButton* b :
       {playButton, pauseButton, stopButton, previousFrameButton, nextFrameButton, captureButton})
    b->setEnabled(enabled);
}

// The global scope is needed because this member hides the free function of the same name.
void TMainWindow::ProcessMessages() {
  ::ProcessMessages();
}

void TMainWindow::FrameShown() {
  display->update();
}

void TMainWindow::SetPlayTimer(bool on) {
  if (on)
    playTimer.start();
  else
    playTimer.stop();
}

// The block ends the BusyScope before CloseWhenIdle runs, so a close asked for during the open is
// carried out after it.
void TMainWindow::ChooseAndOpen() {
  {
    BusyScope busy(*this);
    OpenFromDialog();
  }
  CloseWhenIdle();
}

void TMainWindow::OpenFromDialog() {
  Pause();  // a running play loop ends when this returns
  // Disabling the Open button keeps the event processing below from starting a second dialog
  // inside this one.
  openButton->setEnabled(false);
  ProcessMessages();
  // The folder of the video chosen last is remembered for this session only, as the program
  // keeps no such setting.
  openDialog.InitialDir = DialogStartFolder(openDialog.FileName);
  // closeRequested_ is checked after each ProcessMessages, because a close asked for there must
  // not be followed by a dialog or an open.
  if (!closeRequested_ && openDialog.Execute(this)) {
    path->setStyleSheet(PathStyle("black"));
    path->setText(openDialog.FileName);
    path->setCursorPosition(0);
    ProcessMessages();
    if (!closeRequested_) {
      // The busy cursor ends before a box can tell the open failed.
      const TOpenResult result = [this] {
        const TBusyCursor busy;
        return OpenVideo(openDialog.FileName.toStdString());
      }();
      ShowOpened(result);
    }
  }
  ProcessMessages();
  openButton->setEnabled(true);
}

void TMainWindow::ShowOpened(TOpenResult result) {
  switch (result) {
    case TOpenResult::LibsNotLoaded:
      ShowMessage("Launch error, please reinstall.");
      break;
    // The seven leading spaces match those of kNotRecognized, so both messages line up the same
    // way in the box.
    case TOpenResult::NotRecognized:
    case TOpenResult::NoMemory:
      // Short of memory the box says so in the system's words, set in as the format's message.
      ShowMessageBox(this, TMessageMode::Notice,
                     result == TOpenResult::NoMemory
                         ? QString::fromStdString("       " + MemoryShortageText())
                         : QString(kNotRecognized));
      path->clear();
      ShowNoVideo();
      break;
    case TOpenResult::Opened:
      // Setting the index from code does not emit activated, so SizeListChanged does not run;
      // ConstrainProportionClicked is called by hand once the spins hold the video's size.
      sizeList->setCurrentIndex(0);
      widthSpin->SetValue(VideoWidth);
      heightSpin->SetValue(VideoHeight);
      ConstrainProportionClicked();
      // EditsUpdating stays raised while the fields are filled, so RangeFieldChange ignores those
      // writes. The end fields show the whole duration.
      EditsUpdating = true;
      durationLabel->setText(QString::fromStdString(LabelTimeText(MediaDuration)));
      frameCountLabel->setText(QString::number(PlayState.FrameCount));
      videoSizeLabel->setText(QString("%1 x %2").arg(VideoWidth).arg(VideoHeight));
      aspectLabel->setText(QString::fromStdString(AspectText(VideoWidth, VideoHeight)));
      frameRateLabel->setText(QString("%1 FPS").arg(PlayState.FramesPerSecond));
      TotalsUpdate();
      for (QLineEdit* f : {startHoursEdit, startMinutesEdit, startSecondsEdit}) f->setText("00");
      ShowEndFields(MediaDuration);
      EditsUpdating = false;
      rangeBar->show();
      PlayState.FrameIndex = 0;
      PaintTimeline();
      SetPlayerButtons(true);
      startMarker->move(kMarkerLeftMin, kMarkerTop);
      endMarker->move(kMarkerLeftMax, kMarkerTop);
      PlaceRangeBar();
      break;
  }
}

void TMainWindow::ShowNoVideo() {
  SetPlayerButtons(false);
  for (QLabel* label : {durationLabel, frameCountLabel, videoSizeLabel, aspectLabel, frameRateLabel,
                        rangeLengthLabel})
    label->clear();
  TotalsUpdate();
  rangeLengthLabel->clear();
  EditsUpdating = true;
  for (QLineEdit* f : {startHoursEdit, startMinutesEdit, startSecondsEdit, endHoursEdit,
                       endMinutesEdit, endSecondsEdit})
    f->setText("00");
  EditsUpdating = false;
  rangeBar->hide();
  startMarker->move(kMarkerLeftMin, kMarkerTop);
  endMarker->move(kMarkerLeftMax, kMarkerTop);
  PlaceRangeBar();
  // The fill writes into the buffer that the display's image wraps, so the update shows black.
  DisplayPicture.Fill(vcl::RGB(0, 0, 0));
  display->update();
  PaintTimeline();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  // Stopped and the timer are cleared whether or not the close goes through now. The decoder's
  // file is closed only when the close is accepted.
  Stopped = true;
  playTimer.stop();
  if (Busy()) {
    // A play loop or an open runs below this call; it ends first, then the window closes.
    closeRequested_ = true;
    event->ignore();
    return;
  }
  closeRequested_ = false;
  VideoDecoder->CloseFile();
  event->accept();
}

void TMainWindow::CloseWhenIdle() {
  if (closeRequested_ && !Busy()) close();
}

void TMainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  WindowMoved();
}

// ---- playback ------------------------------------------------------------------------------

void TMainWindow::PlayClicked() {
  // Already playing, the running loop goes on; while an open runs, the video is changing.
  if (!Stopped || Busy()) return;
  Play();
  // A close asked for while Play ran is carried out once Play returns.
  CloseWhenIdle();
}

void TMainWindow::PauseClicked() {
  Pause();
}

void TMainWindow::StopClicked() {
  // After the stop, the start fields show the range start again.
  const TBusyCursor busy;
  StopPlayback();
  ShowStartFields(RangeStart);
  PaintTimeline();
}

void TMainWindow::ShowPosition(std::int64_t position) {
  // A negative position leaves the fields and the timeline as they are.
  if (position < 0) return;
  ShowStartFields(position);
  ShowEndFields(RangeEnd);
  PaintTimeline();
}

void TMainWindow::StepBack() {
  Pause();
  const TBusyCursor busy;
  ShowPosition(PreviousFrame());
}

void TMainWindow::StepForward() {
  Pause();
  const TBusyCursor busy;
  ShowPosition(NextFrame());
}

void TMainWindow::PlayTick() {
  ShowPosition(TimerPosition());
}

// Space switches between play and pause. Escape sets AbortSeek while it is held, and FormKeyUp
// clears it. Auto-repeated releases are ignored, so a key that stays held keeps it set.
void TMainWindow::FormKeyDown(int key) {
  if (key == Qt::Key_Space) {
    if (Stopped)
      PlayClicked();
    else
      PauseClicked();
  } else if (key == Qt::Key_Escape) {
    AbortSeek = true;
  }
}

void TMainWindow::FormKeyUp(int key) {
  if (key == Qt::Key_Escape) AbortSeek = false;
}

void TMainWindow::DisplayClicked() {
  FormKeyDown(Qt::Key_Space);
}

// ---- timeline and range --------------------------------------------------------------------

void TMainWindow::ShowFields(QLineEdit* hours, QLineEdit* minutes, QLineEdit* seconds,
                             std::int64_t time) {
  // FieldTimeText gives hh:mm:ss, and value() yields an empty string for any missing part.
  // EditsUpdating hides these writes from RangeFieldChange.
  const QStringList text = QString::fromStdString(FieldTimeText(time)).split(':');
  EditsUpdating = true;
  hours->setText(text.value(0));
  minutes->setText(text.value(1));
  seconds->setText(text.value(2));
  EditsUpdating = false;
}

void TMainWindow::ShowStartFields(std::int64_t time) {
  ShowFields(startHoursEdit, startMinutesEdit, startSecondsEdit, time);
}

void TMainWindow::ShowEndFields(std::int64_t time) {
  ShowFields(endHoursEdit, endMinutesEdit, endSecondsEdit, time);
}

void TMainWindow::TotalsUpdate() {
  rangeLengthLabel->setText(QString::fromStdString(LabelTimeText(RangeEnd - RangeStart)));
  ImagesPerSecondChanged();
}

void TMainWindow::ImagesPerSecondChanged() {
  UpdateTotals(imagesPerSecondSpin->Value());
  pictureCountLabel->setText(QString::fromStdString(TotalText(ExtractCount)));
}

// The bar starts 11 pixels, one marker's width, right of the start marker. Its width is the gap
// between the markers' left edges, at least 1. Markers at 300 and 400 give x 311 and width 100, so
// the bar ends at the end marker's right edge.
void TMainWindow::PlaceRangeBar() {
  rangeBar->setGeometry(startMarker->x() + 11, 419, std::max(endMarker->x() - startMarker->x(), 1),
                        4);
}

// Each paint starts from a fresh copy of the strip, then stamps the tick column on every pixel
// from 6 to 6 + n, stopping at the image's width. With n 0, a single tick shows at x 6. Nothing is
// stamped while no video is open.
void TMainWindow::PaintTimeline() {
  TimelineBuffer = timelineStrip.copy();
  if (VideoOpen()) {
    const int n = FrameIndexToPixel(PlayState.FrameIndex, PlayState.FrameCount);
    QPainter painter(&TimelineBuffer);
    for (int x = 6; x <= 6 + n && x < TimelineBuffer.width(); ++x)
      painter.drawImage(x, 0, timelineTick);
  }
  timeline->update();
}

void TMainWindow::TimelineClicked(int x) {
  if (!VideoOpen()) return;
  Pause();
  const TBusyCursor busy;
  // The strip's ticks start at 6, so subtracting it measures x from the track's start.
  const std::int64_t t = TimelinePressed(x - 6);
  if (t < 0) return;
  PaintTimeline();
  ShowStartFields(t);
}

// A negative left from SetStart returns without moving anything.
void TMainWindow::SetStartClicked() {
  if (!VideoOpen()) return;
  const int left = SetStart();
  if (left < 0) return;
  startMarker->move(left, kMarkerTop);
  PlaceRangeBar();
  TotalsUpdate();
  PaintTimeline();
}

void TMainWindow::SetEndClicked() {
  // As with Set Start, a negative left changes nothing; here the end fields are also refreshed
  // from RangeEnd.
  if (!VideoOpen()) return;
  const int left = SetEnd();
  if (left < 0) return;
  endMarker->move(left, kMarkerTop);
  PlaceRangeBar();
  TotalsUpdate();
  PaintTimeline();
  ShowEndFields(RangeEnd);
}

void TMainWindow::RangeFieldChange(QLineEdit* field, bool startSide) {
  // A field is acted on only when it holds exactly two characters, so typing 1 then 2 recomputes
  // the range once, at 12.
  if (!VideoOpen() || EditsUpdating || field->text().size() != 2) return;
  auto fieldsTime = [&] {
    QLineEdit* h = startSide ? startHoursEdit : endHoursEdit;
    QLineEdit* m = startSide ? startMinutesEdit : endMinutesEdit;
    QLineEdit* s = startSide ? startSecondsEdit : endSecondsEdit;
    return FieldsTime(h->text().toStdString(), m->text().toStdString(), s->text().toStdString());
  };
  std::int64_t t = fieldsTime();
  if (t >= RangeFieldLimit()) {
    // The reset text runs this handler once more; that run does the rest.
    field->setText("00");
    return;
  }
  Pause();
  const TBusyCursor busy;
  // When ApplyRangeTime rejects the time, the markers and totals stay unchanged.
  if (!ApplyRangeTime(startSide, t)) return;
  PaintTimeline();
  (startSide ? startMarker : endMarker)->move(MarkerLeftFor(t), kMarkerTop);
  PlaceRangeBar();
  TotalsUpdate();
}

// A left press on a marker records the pointer's screen x and starts the drag, even with no video
// open. Each move then shifts the marker by the pointer's change in screen x, clamped against the
// other marker, and a release asks for the new range time. The hook always returns false, so the
// marker still gets every event.
bool TMainWindow::MarkerHook(QObject* watched, QEvent* event) {
  const bool onMarker = watched == startMarker || watched == endMarker;
  if (!onMarker) return false;
  // The cast holds because eventFilter calls this hook only for press, release and move events.
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const int screenX = static_cast<int>(mouse->globalPosition().x());
  if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    DragX = screenX;
    Dragging = true;
    return false;
  }
  if (!VideoOpen()) return false;
  TImage* marker = static_cast<TImage*>(watched);
  const bool start = marker == startMarker;
  EditsUpdating = true;
  if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
      Dragging) {
    Dragging = false;
    // Releases and moves do anything only while the player buttons are enabled.
    if (playButton->isEnabled()) {
      Pause();
      const TBusyCursor busy;
      const std::int64_t t = MarkerReleased(start, marker->x());
      PaintTimeline();
      EditsUpdating = false;
      if (start)
        ShowStartFields(t);
      else
        ShowEndFields(t);
      TotalsUpdate();
    }
  } else if (event->type() == QEvent::MouseMove && Dragging && playButton->isEnabled()) {
    const int other = (start ? endMarker : startMarker)->x();
    marker->move(ClampDraggedMarker(start, marker->x() + screenX - DragX, other), kMarkerTop);
    // DragX follows each step, so the next move adds only its own change.
    DragX = screenX;
    PlaceRangeBar();
  }
  EditsUpdating = false;
  return false;
}

// The filter is installed on the whole application, so it sees every object's mouse and key
// events. All of them go on to their target, except printable key presses on the path field.
bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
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
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (event->type() == QEvent::KeyPress)
          FormKeyDown(key);
        else if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
          FormKeyUp(key);
      }
      // A key with text on the read-only path shows the hint to click Open instead of reaching the
      // field.
      if (watched == path && event->type() == QEvent::KeyPress &&
          !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
        PathKeyPressed();
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}
