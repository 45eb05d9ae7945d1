/*
 * Turns the main window's video range into saved pictures or an animated GIF: the dialog collects
 * the destination folder, the file format and that format's options, then hands them to an
 * extraction run. The constructor builds the controls in a fixed order, installs the prompt
 * callbacks in SetStandIns and wires each control to its slot. Each non-spontaneous showing
 * reloads the stored folder and format and resets the progress. Start runs the extraction
 * synchronously through a picture saver, the player as frame source, a host for progress and
 * message pumping, and the message-box prompts, then stores the choices and closes. The global
 * RunFlags is the state the dialog shares with the run: while Running is set, Start, Close, the
 * close event and reject only set CancelRequested.
 */
#include "app/windows/OutputDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QUrl>

#include "app/run/AnimatedGifRun.h"
#include "app/run/OutputSettings.h"
#include "app/run/PictureSaver.h"
#include "app/run/RunPlayer.h"
#include "app/windows/Art.h"
#include "app/windows/Forms.h"
#include "app/windows/MainWindow.h"
#include "app/windows/MessageBox.h"
#include "app/windows/StripButton.h"
#include "platform/ui/Fit.h"
#include "platform/ui/RadioButton.h"
#include "platform/ui/SkinControls.h"
#include "platform/vcl/IniFiles.h"

// Handed to every TExtractionRun in RunExtraction; the dialog only clears Running and sets
// CancelRequested.
TRunFlags RunFlags;
// Created by the main window on its first Run and cleared by the destructor, so a null value means
// no dialog exists.
TOutputDialog* OutputDialog = nullptr;

namespace {

// Every option group sits at this corner; ShowSelectedGroup moves the one it shows back here.
constexpr int kGroupLeft = 120, kGroupTop = 158;
// The chosen folder's caption stands out, the other is dimmed: the design's black on its light
// panel is the skin's text colour on this dark one.
const QColor kChosen = ui::kSkinText, kGrey(158, 158, 158);

// Each group starts hidden at 281 x 72; ShowSelectedGroup shows at most one of them.
QGroupBox* MakeGroup(QWidget* owner) {
  auto* group = new QGroupBox("Setup", owner);
  group->setGeometry(kGroupLeft, kGroupTop, 281, 72);
  // The design's small type; rows that still don't fit take a smaller one (ui::LayRow).
  QFont font = group->font();
  font.setPixelSize(11);
  group->setFont(font);
  group->hide();
  return group;
}

// The rows of an option group, inside its frame and clear of its title.
constexpr int kRowLeft = 8, kRowRight = 273, kRow1 = 22, kRow2 = 46;
// A group may grow to the upper panel's right edge (452) where the platform's font is wider than
// the design's.
constexpr int kGroupMaxWidth = 452 - kGroupLeft;

// One row of a group: its widgets laid left to right at y, 18 pixels high unless given more.
struct TRow {
  QList<QWidget*> widgets;
  int y;
  int height = 18;
};

// Lays out the group's rows; a row wider than the group widens it toward the panel's edge before
// any row takes a smaller font.
void LayGroup(QGroupBox* group, const std::vector<TRow>& rows) {
  // The widest row's natural width decides how far the group must grow.
  int need = 0;
  for (const TRow& row : rows) need = std::max(need, ui::NaturalRowWidth(row.widgets));
  // The width never falls below the current one (281) and never exceeds 332: rows needing 300
  // pixels give 316, rows needing 400 stop at 332.
  group->resize(std::clamp(need + 2 * kRowLeft, group->width(), kGroupMaxWidth), group->height());
  auto lay = [&] {
    for (const TRow& row : rows)
      ui::LayRow(row.widgets, kRowLeft, group->width() - kRowLeft, row.y, row.height);
  };
  // First pass at the final width; rows that still don't fit may shrink their own widgets' fonts
  // here.
  lay();
  // A row that took a smaller font gives it to the whole group, so the options read alike.
  const int groupPixels = QFontInfo(group->font()).pixelSize();
  int pixels = groupPixels;
  for (const TRow& row : rows)
    for (const QWidget* w : row.widgets)
      pixels = std::min(pixels, QFontInfo(w->font()).pixelSize());
  // No row shrank, so the first layout stands.
  if (pixels == groupPixels) return;
  for (const TRow& row : rows)
    for (QWidget* w : row.widgets) {
      QFont font = w->font();
      font.setPixelSize(pixels);
      w->setFont(font);
    }
  // A second pass is needed because the smaller font changes every widget's natural width.
  lay();
}

// The default position and width are placeholders; rows laid by LayRow or LayGroup move and size
// the button again.
QRadioButton* MakeRadio(QWidget* owner, const QString& caption, int x = 0, int y = 0,
                        int width = 120) {
  auto* radio = new ui::TRadioButton(caption, owner);
  radio->setGeometry(x, y, width, 18);
  return radio;
}

QLabel* GroupLabel(QWidget* owner, const QString& text) {
  auto* label = new QLabel(text, owner);
  label->adjustSize();
  return label;
}

// The style sheet replaces any earlier one on the radio, so this is the only style it carries.
void SetCaptionColour(QRadioButton* radio, const QColor& colour) {
  radio->setStyleSheet(QString("color: %1;").arg(colour.name()));
}

// The message box as the run asks its questions, centred on the output dialog.
class TSurePrompts : public TRunPrompts {
 public:
  // Every question the run asks is shown over this widget, the dialog itself.
  explicit TSurePrompts(QWidget* caller) : caller_(caller) {}
  void Notice(const std::string& text) override {
    ShowMessageBox(caller_, TMessageMode::Notice, QString::fromStdString(text));
  }
  TOverwriteAnswer AskOverwrite(const std::string& fileName) override {
    // The overwrite box offers four answers; each maps to one of the run's overwrite answers.
    switch (::AskOverwrite(caller_, TMessageMode::Overwrite, QString::fromStdString(fileName))) {
      case TMessageAnswer::Ok:
        return TOverwriteAnswer::Yes;
      case TMessageAnswer::YesToAll:
        return TOverwriteAnswer::YesToAll;
      case TMessageAnswer::Cancel:
        return TOverwriteAnswer::Cancel;
      case TMessageAnswer::No:
      // A box closed by its close button counts as No, not as Cancel.
      case TMessageAnswer::None:  // closed without an answer
        return TOverwriteAnswer::No;
    }
    // Reached only by a value outside the enumeration; it keeps every path returning.
    return TOverwriteAnswer::No;
  }
  bool AskQuestion(const std::string& text) override {
    return ShowMessageBox(caller_, TMessageMode::Question, QString::fromStdString(text)) ==
           TMessageAnswer::Ok;
  }

 private:
  QWidget* caller_;
};

// The run's link to the dialog: message pumping, the progress gauge, enabling the dialog and
// opening the output folder.
class TDialogHost : public TRunHost {
 public:
  explicit TDialogHost(TOutputDialog& form) : form_(form) {}
  void ProcessMessages() override { ::ProcessMessages(); }
  void SetProgress(int value, int maximum) override {
    // A negative maximum becomes 0, so the range is never inverted.
    form_.progressGauge->setRange(0, std::max(maximum, 0));
    form_.progressGauge->setValue(value);
  }
  // Enables or disables the whole dialog, Start and Close included.
  void SetEnabled(bool enabled) override { form_.setEnabled(enabled); }
  void OpenFolder(const std::string& folder) override {
    form_.OpenFolder(QString::fromStdString(folder));
  }

 private:
  TOutputDialog& form_;
};

// The run's animated GIF with the choices of the GIF group; the delay edit is read and
// rewritten frame by frame.
std::unique_ptr<TAnimatedGifOutput> MakeGifOutput(TOutputDialog& form, TRunHost& host,
                                                  const TRunSettings& s) {
  // The GIF choices: the quality list's index, the dither box and the output size from the run
  // settings.
  const TGifChoices choices{form.gifQualityList->currentIndex(), form.ditherColourBox->isChecked(),
                            s.OutputSize.Width, s.OutputSize.Height};
  auto gif = std::make_unique<TAnimatedGifOutput>(MainWindow->SaveIO(), host, choices);
  // Both lambdas capture the form by reference; the output is local to RunExtraction, so it never
  // outlives the dialog.
  gif->DelayText = [&form] { return form.delayEdit->text().toStdString(); };
  gif->SetDelayText = [&form](const std::string& text) {
    form.delayEdit->setText(QString::fromStdString(text));
  };
  // Override cursors stack in Qt, so each busy true needs a matching false to bring the cursor
  // back.
  gif->SetBusy = [](bool busy) {
    if (busy)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  };
  return gif;
}

// Without a main window the mode reads as serial pictures.
TOutputMode MainOutputMode() {
  return MainWindow != nullptr && MainWindow->animatedGifRadio->isChecked()
             ? TOutputMode::AnimatedGif
             : TOutputMode::SerialPictures;
}

}  // namespace

TOutputDialog::TOutputDialog(QWidget* owner)
    : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
  setWindowTitle("Stillex");
  setFixedSize(476, 346);
  background = new TImage(this, Art::DialogBackground(476, 346));
  // The steps make the controls in this order, which is their stacking and tab order.
  MakeFolderAndFormat();
  MakeJpegGroup();
  MakeBmpGroup();
  MakeTgaGroup();
  MakeGifGroup();
  MakeTifGroup();
  MakeIcoGroup();
  MakeProgressAndButtons();
  SetStandIns();
  // The dialog's own controls take the skin, as the main window's do; dialogs opened over it keep
  // the desktop's look.
  for (QWidget* child : findChildren<QWidget*>()) child->setProperty("skin", true);
  setStyleSheet(ui::SkinStyleSheet());

  connect(background, &TImage::mouseDown, this, &TOutputDialog::BackgroundPressed);
  connect(originalFolderRadio, &QRadioButton::clicked, this, &TOutputDialog::OriginalFolderClicked);
  connect(toFolderRadio, &QRadioButton::clicked, this, &TOutputDialog::ToFolderClicked);
  connect(browseButton, &TStripButton::clicked, this, &TOutputDialog::BrowseForFolder);
  connect(formatList, &QComboBox::currentIndexChanged, this, &TOutputDialog::FormatChanged);
  connect(jpegQualityBar, &QSlider::valueChanged, this, &TOutputDialog::QualityChanged);
  connect(delayList, &QComboBox::activated, this, &TOutputDialog::DelayPresetChosen);
  connect(startButton, &TStripButton::clicked, this, &TOutputDialog::StartClicked);
  connect(closeButton, &TStripButton::clicked, this, &TOutputDialog::CloseClicked);
  // Run after the connects, so the folder captions and the edit's enabled state match the checked
  // radio from the start.
  SetStartState();
}

// The destination folder choice and the format list.
void TOutputDialog::MakeFolderAndFormat() {
  // The upper panel holds the folder, the format and its options.
  auto* panel = new QFrame(this);
  // The panel is created before the other controls, so it stays beneath the labels and radios
  // placed over it.
  panel->setGeometry(16, 40, 444, 192);
  panel->setStyleSheet("background: #252e3b; border: 1px solid #3a4758; border-radius: 6px;");
  destinationLabel = MakeLabel(this, "Destination Folder :", 32, 48);
  originalFolderRadio = MakeRadio(this, "Original Image Folder", 40, 68, 200);
  originalFolderRadio->setChecked(true);
  toFolderRadio = MakeRadio(this, "To Folder ", 40, 90, 78);
  folderEdit = new QLineEdit(this);
  folderEdit->setGeometry(119, 88, 282, 20);
  folderEdit->setFrame(false);
  // A mouse press on the edit reaches eventFilter, which selects To Folder if it is already
  // checked and focuses the edit.
  folderEdit->installEventFilter(this);
  browseButton = new TStripButton(this);
  browseButton->SetCaptionPicture(20, 20, "...");
  browseButton->move(408, 88);
  outputFormatLabel = MakeLabel(this, "Output Format :", 32, 116);
  fileFormatLabel = MakeLabel(this, "File Format ", 56, 137, 11);
  // The label must end before the format list, which starts at x 120.
  ui::ShrinkFontToWidth(fileFormatLabel, 118 - fileFormatLabel->x());
  fileFormatLabel->adjustSize();
  formatList = new ui::TSkinComboBox(this);
  formatList->setGeometry(120, 134, 281, 22);
}

void TOutputDialog::MakeJpegGroup() {
  jpegGroup = MakeGroup(this);
  qualityLabel = GroupLabel(jpegGroup, "Quality :");
  ui::LayRow({qualityLabel}, kRowLeft, kRowRight, 19, 14);
  jpegQualityBar = new ui::TSkinTrackBar(jpegGroup);
  jpegQualityBar->setRange(1, 100);
  // The label shows the number only once QualityChanged runs, which ResetProgress does at every
  // showing; this setValue comes before the signal is connected.
  jpegQualityBar->setValue(80);
  jpegQualityBar->setGeometry(kRowLeft, 34, kRowRight - kRowLeft, 16);
  // The scale under the track bar: "Low 1" at its left end, "100 High" at its right.
  QWidget* scale[] = {GroupLabel(jpegGroup, "Low"), GroupLabel(jpegGroup, "1"),
                      GroupLabel(jpegGroup, "100"), GroupLabel(jpegGroup, "High")};
  // The left pair is laid in exactly its natural width plus a 6 pixel gap, so "Low" and "1" sit
  // close together.
  ui::LayRow({scale[0], scale[1]}, kRowLeft, kRowLeft + scale[0]->width() + 6 + scale[1]->width(),
             52, 14);
  // The right pair is laid so that it ends at the row's right edge, mirroring the left pair.
  ui::LayRow({scale[2], scale[3]}, kRowRight - scale[2]->width() - 6 - scale[3]->width(), kRowRight,
             52, 14);
}

void TOutputDialog::MakeBmpGroup() {
  bmpGroup = MakeGroup(this);
  bmpBlackWhiteRadio = MakeRadio(bmpGroup, "B/W");
  bmpBlackWhiteDitheredRadio = MakeRadio(bmpGroup, "B/W_Dithering");
  bmp16ColorsRadio = MakeRadio(bmpGroup, "16 Color");
  bmp256ColorsRadio = MakeRadio(bmpGroup, "256 Color");
  bmpTrueColorRadio = MakeRadio(bmpGroup, "24-Bit True Color");
  bmpTrueColorRadio->setChecked(true);
  // Three short options on the first row, two wider ones on the second.
  LayGroup(bmpGroup, {{{bmpBlackWhiteRadio, bmpBlackWhiteDitheredRadio, bmp16ColorsRadio}, kRow1},
                      {{bmp256ColorsRadio, bmpTrueColorRadio}, kRow2}});
}

void TOutputDialog::MakeTgaGroup() {
  tgaGroup = MakeGroup(this);
  tgaMonochromeRadio = MakeRadio(tgaGroup, "Monochrome");
  tga256ColorsRadio = MakeRadio(tgaGroup, "256 Color");
  tgaTrueColorRadio = MakeRadio(tgaGroup, "24-Bit True Color");
  tgaTrueColorRadio->setChecked(true);
  tgaCompressionBox = new QCheckBox("Compression", tgaGroup);
  LayGroup(tgaGroup, {{{tgaMonochromeRadio, tga256ColorsRadio}, kRow1},
                      {{tgaTrueColorRadio, tgaCompressionBox}, kRow2}});
}

void TOutputDialog::MakeGifGroup() {
  gifGroup = MakeGroup(this);
  delayList = new ui::TSkinComboBox(gifGroup);
  for (const std::string& preset : DelayPresets())
    delayList->addItem(QString::fromStdString(preset));
  delayList->setCurrentIndex(kDefaultDelayPreset);
  gifQualityList = new ui::TSkinComboBox(gifGroup);
  for (const std::string& item : GifQualityItems())
    gifQualityList->addItem(QString::fromStdString(item));
  ditherColourBox = new QCheckBox("Dither Color", gifGroup);
  ditherColourBox->setChecked(true);
  // The combo box rows sit 2 pixels higher and are 22 pixels tall, to fit the lists' height.
  LayGroup(gifGroup,
           {{{GroupLabel(gifGroup, "Time Delay (Sec.):"), delayList}, kRow1 - 2, 22},
            {{GroupLabel(gifGroup, "Quality :"), gifQualityList, ditherColourBox}, kRow2 - 2, 22}});
  // The delay edit lies over the list's text part.
  delayEdit = new QLineEdit("0.1", gifGroup);
  // Inset 2 pixels on each side and 25 off the right, leaving the list's arrow uncovered.
  delayEdit->setGeometry(delayList->geometry().adjusted(2, 2, -25, -2));
  // Key presses pass through eventFilter, which drops characters the delay does not accept.
  delayEdit->installEventFilter(this);
}

void TOutputDialog::MakeTifGroup() {
  tifGroup = MakeGroup(this);
  tifCompressionList = new QComboBox(tifGroup);
  // Editable, so a name can be typed; SaveOptions turns typed text that matches no item into -1.
  tifCompressionList->setEditable(true);
  tifCompressionList->addItems({"UNCOMPRESSED", "LZW", "JPEG", "ZIP"});
  tifMonochromeRadio = MakeRadio(tifGroup, "Monochrome");
  tif256ColorsRadio = MakeRadio(tifGroup, "256 Color");
  tifTrueColorRadio = MakeRadio(tifGroup, "24-Bit True Color");
  tifTrueColorRadio->setChecked(true);
  LayGroup(tifGroup, {{{GroupLabel(tifGroup, "Compression :"), tifCompressionList}, kRow1 - 2, 22},
                      {{tifMonochromeRadio, tif256ColorsRadio, tifTrueColorRadio}, kRow2}});
}

void TOutputDialog::MakeIcoGroup() {
  // Three rows: the transparent colour, then the size and the colour panels.
  icoGroup = MakeGroup(this);
  transparentColourBox = new QCheckBox("TranspColor ", icoGroup);
  transparentColourPanel = new QFrame(icoGroup);
  transparentColourPanel->resize(57, 15);
  transparentColourPanel->setCursor(Qt::PointingHandCursor);
  transparentColourPanel->setStyleSheet("background: white; border: 1px solid gray;");
  // A press on the panel opens the colour choice through eventFilter, but only while the
  // transparent box is checked.
  transparentColourPanel->installEventFilter(this);
  ui::LayRow({transparentColourBox, transparentColourPanel}, kRowLeft, kRowLeft + 180, 19, 16);
  auto* iconSizeRow = new QWidget(icoGroup);
  // The size and colour rows are child widgets at y 35 and 51, laid in their own coordinates.
  iconSizeRow->setGeometry(3, 35, 275, 16);
  icoSize16Radio = MakeRadio(iconSizeRow, "16*16");
  icoSize32Radio = MakeRadio(iconSizeRow, "32*32");
  icoSize64Radio = MakeRadio(iconSizeRow, "64*64");
  icoSize32Radio->setChecked(true);
  auto* colours = new QWidget(icoGroup);
  colours->setGeometry(3, 51, 275, 16);
  ico16ColorsRadio = MakeRadio(colours, "16 Color");
  ico256ColorsRadio = MakeRadio(colours, "256 Color");
  icoTrueColorRadio = MakeRadio(colours, "16M Color");
  ico256ColorsRadio->setChecked(true);
  // The colour row is the wider; the group widens for it as LayGroup would, and the size row
  // stands in its columns.
  const QList<QWidget*> colourRow = {GroupLabel(colours, "Color :"), ico16ColorsRadio,
                                     ico256ColorsRadio, icoTrueColorRadio};
  const QList<QWidget*> sizeRow = {GroupLabel(iconSizeRow, "Size :"), icoSize16Radio,
                                   icoSize32Radio, icoSize64Radio};
  icoGroup->resize(
      std::clamp(ui::NaturalRowWidth(colourRow) + 2 * kRowLeft, icoGroup->width(), kGroupMaxWidth),
      icoGroup->height());
  // Both rows span the group's width less 3 pixels at each side.
  for (QWidget* row : {iconSizeRow, colours}) row->resize(icoGroup->width() - 6, row->height());
  // The -3 and +3 offset the row's own origin, so the columns line up with the group's left edge
  // at kRowLeft.
  ui::LayRow(colourRow, kRowLeft - 3, colours->width() - kRowLeft + 3, 0, 16);
  // Both rows have four widgets; each size widget takes the font and place of the colour widget in
  // its column.
  for (int i = 0; i < 4; ++i) {
    sizeRow[i]->setFont(colourRow[i]->font());
    sizeRow[i]->setGeometry(colourRow[i]->geometry());
  }
}

// The progress gauge, the animated GIF's hint, Start and Close.
void TOutputDialog::MakeProgressAndButtons() {
  progressLabel = MakeLabel(this, "Current Progress :", 24, 234, 12, 200);
  progressGauge = new ui::TSkinGauge(this);
  progressGauge->setGeometry(24, 257, 321, 15);
  progressGauge->setRange(0, 100);
  progressGauge->setValue(0);
  progressGauge->setTextVisible(false);
  gifHintTop = MakeLabel(this, kGifHint1, 24, 276, 11);
  gifHintMiddle = MakeLabel(this, kGifHint2, 24, 291, 11);
  gifHintBottom = MakeLabel(this, kGifHint3, 24, 306, 11);
  // The hint runs beside the Start button, not under it.
  for (QLabel* hint : {gifHintTop, gifHintMiddle, gifHintBottom}) {
    // Each hint must end 4 pixels before the Start button at x 363.
    ui::ShrinkFontToWidth(hint, 363 - 4 - hint->x());
    hint->adjustSize();
  }
  // The hints stay hidden until FormatChanged picks a format whose group is the GIF group.
  for (QLabel* hint : {gifHintTop, gifHintMiddle, gifHintBottom}) hint->hide();
  startButton = new TStripButton(this);
  startButton->SetCaptionPicture(84, 84, "Start");
  startButton->move(363, 236);
  closeButton = MakeCloseButton(this, 407);
}

// The folder and colour dialogs, the folder opener and the run's questions, as the
// program has them; tests replace them.
void TOutputDialog::SetStandIns() {
  // Returns false when the dialog is cancelled or nothing is selected, leaving folder as it was.
  FolderPrompt = [this](QString& folder) {
    QFileDialog dialog(this, "Browse for Folder", folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Hidden folders are listed too; the dot entries are left out.
    dialog.setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    folder = dialog.selectedFiles().first();
    return true;
  };
  ColorPrompt = [this](QColor& colour) {
    // An invalid colour means the dialog was cancelled.
    const QColor chosen =
        QColorDialog::getColor(colour, this, "Color", QColorDialog::DontUseNativeDialog);
    if (!chosen.isValid()) return false;
    colour = chosen;
    return true;
  };
  // The text to open by hand is the folder's own path.
  OpenFolder = [this](const QString& folder) {
    OpenOrTell(this, QUrl::fromLocalFile(folder),
               "Nothing on this system opens folders.\rPlease open it yourself:", folder);
  };
  // The run's questions are centred on this dialog, not on the main window.
  Prompts = std::make_unique<TSurePrompts>(this);
}

TOutputDialog::~TOutputDialog() {
  // Clears the global only when it still points at this dialog.
  if (OutputDialog == this) OutputDialog = nullptr;
}

void TOutputDialog::SetStartState() {
  SetRoundRegion(this);
  // Running starts cleared, so Start runs an extraction rather than requesting a cancel.
  RunFlags.Running = false;
  // Each handler acts only when its radio is checked, so exactly the checked one sets the captions
  // and the edit's state.
  OriginalFolderClicked();
  ToFolderClicked();
}

void TOutputDialog::BackgroundPressed() {
  DragWindow(this);
}

void TOutputDialog::ShowFolderChoice(bool toFolder) {
  SetCaptionColour(originalFolderRadio, toFolder ? kGrey : kChosen);
  SetCaptionColour(toFolderRadio, toFolder ? kChosen : kGrey);
  folderEdit->setEnabled(toFolder);
  browseButton->setEnabled(toFolder);
}

void TOutputDialog::OriginalFolderClicked() {
  if (originalFolderRadio->isChecked()) ShowFolderChoice(false);
}

void TOutputDialog::ToFolderClicked() {
  if (!toFolderRadio->isChecked()) return;
  ShowFolderChoice(true);
  folderEdit->setFocus();
}

void TOutputDialog::FolderEditClicked() {
  if (toFolderRadio->isChecked()) ToFolderClicked();
}

void TOutputDialog::BrowseForFolder() {
  // The folder dialog always opens at the root, not at the folder already in the edit.
  QString folder = "/";
  if (FolderPrompt(folder)) {
    folderEdit->setText(folder);
  } else if (folderEdit->text().isEmpty()) {
    originalFolderRadio->setChecked(true);
    OriginalFolderClicked();
  }
}

QGroupBox* TOutputDialog::GroupOf(int index) const {
  // The same index means different formats in the two modes, so the main window's mode takes part.
  switch (OptionGroupOf(MainOutputMode(), index)) {
    case TOptionGroup::Jpeg:
      return jpegGroup;
    case TOptionGroup::Bmp:
      return bmpGroup;
    case TOptionGroup::Tga:
      return tgaGroup;
    case TOptionGroup::Gif:
      return gifGroup;
    case TOptionGroup::Tif:
      return tifGroup;
    case TOptionGroup::Ico:
      return icoGroup;
    case TOptionGroup::None:
      break;
  }
  // Reached for TOptionGroup::None: the format has no options and no group is shown.
  return nullptr;
}

void TOutputDialog::ShowSelectedGroup() {
  // Every group is hidden first, so at most one is visible.
  for (QGroupBox* group : {jpegGroup, bmpGroup, tgaGroup, gifGroup, tifGroup, icoGroup})
    group->hide();
  if (QGroupBox* group = GroupOf(formatList->currentIndex())) {
    group->move(kGroupLeft, kGroupTop);
    group->show();
  }
}

void TOutputDialog::FormatChanged() {
  ShowSelectedGroup();
  // The GIF hints follow the group shown, in either mode.
  const bool animated = GroupOf(formatList->currentIndex()) == gifGroup;
  for (QLabel* hint : {gifHintTop, gifHintMiddle, gifHintBottom}) hint->setVisible(animated);
}

void TOutputDialog::QualityChanged() {
  qualityLabel->setText("Quality : " + QString::number(jpegQualityBar->value()));
}

void TOutputDialog::DelayPresetChosen() {
  // The chosen preset's text is converted by DelayOfPreset before it goes into the edit.
  delayEdit->setText(QString::fromStdString(DelayOfPreset(delayList->currentText().toStdString())));
  delayEdit->setFocus();
  // Selecting all lets the next keys replace the delay rather than add to it.
  delayEdit->selectAll();
}

void TOutputDialog::ChooseIconColor() {
  // Without the transparent box checked, a click on the panel does nothing.
  if (!transparentColourBox->isChecked()) return;
  QColor colour = iconColor_;
  if (!ColorPrompt(colour)) return;
  iconColor_ = colour;
  // The panel shows the chosen colour; SaveOptions reads iconColor_ directly.
  transparentColourPanel->setStyleSheet(QString("background: %1; border: 1px solid gray;").arg(colour.name()));
}

std::string TOutputDialog::SettingsPath() const {
  // Without a main window the path is built from an empty folder.
  return SetupIniPath(MainWindow != nullptr ? MainWindow->AppFolder : std::string());
}

void TOutputDialog::ShowStoredSettings() {
  const TOutputSettings settings = ReadOutputSettings(SettingsPath());
  folderEdit->setText(QString::fromStdString(settings.OutputDir));
  if (settings.ToFolder) {
    toFolderRadio->setChecked(true);
    ToFolderClicked();
  } else {
    originalFolderRadio->setChecked(true);
    OriginalFolderClicked();
  }
  // In animated GIF mode the format always returns to the first item; otherwise the stored one is
  // used.
  const int index = MainOutputMode() == TOutputMode::AnimatedGif ? 0 : settings.OutputFormat;
  // A stored index beyond the list leaves the current format in place.
  if (index < formatList->count()) formatList->setCurrentIndex(index);
}

void TOutputDialog::ResetProgress() {
  // Refreshes the quality caption, which the slider's initial value never triggered.
  QualityChanged();
  progressGauge->setRange(0, 100);
  progressGauge->setValue(0);
  progressLabel->setText("Current Progress :");
  // The format may have been changed since the last showing, so the visible group is chosen again.
  ShowSelectedGroup();
  RunFlags.Running = false;
}

// Placed over the main window before every showing, as a position of its own: closing the dialog
// drops its native window, and Qt's own centring of a new one can leave it at the screen's corner
// while the dialog believes it centred.
void TOutputDialog::setVisible(bool visible) {
  // Only on a hidden-to-visible change with a parent; hiding, or showing an already visible
  // dialog, keeps its place.
  if (visible && !isVisible() && parentWidget() != nullptr)
    CentreOn(this, parentWidget()->window());
  QDialog::setVisible(visible);
}

// Prepared once per showing, not on every activation: a box closing during a run activates the
// dialog again, and that must not clear Running under the run.
void TOutputDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events sent by the window system, such as a restore, skip the reload.
  if (event->spontaneous()) return;
  ShowStoredSettings();
  ResetProgress();
}

void TOutputDialog::StartClicked() {
  // Start doubles as Stop: during a run it only asks for a cancel.
  if (RunFlags.Running) {
    RunFlags.CancelRequested = true;
    return;
  }
  // The run completes before this returns, pumping messages through the host meanwhile.
  RunExtraction();
  TOutputSettings settings;
  settings.OutputDir = folderEdit->text().toStdString();
  settings.ToFolder = toFolderRadio->isChecked();
  // An index of -1, no format selected, is stored as 0.
  settings.OutputFormat = std::max(formatList->currentIndex(), 0);
  try {
    WriteOutputSettings(SettingsPath(), settings);
  } catch (const vcl::EIniFileException& e) {
    // A settings file that cannot be written is reported, and the dialog still closes.
    ShowMessage(QString::fromStdString(e.what()));
  }
  accept();
}

void TOutputDialog::CloseClicked() {
  // Close during a run only requests a cancel; the dialog closes once the run is over.
  if (RunFlags.Running)
    RunFlags.CancelRequested = true;
  else
    accept();
}

void TOutputDialog::closeEvent(QCloseEvent* event) {
  if (RunFlags.Running) {
    RunFlags.CancelRequested = true;
    // Ignoring the event keeps the dialog open while the run is still going.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Escape reaches reject, so it follows the same rule as Close.
void TOutputDialog::reject() {
  if (RunFlags.Running)
    RunFlags.CancelRequested = true;
  else
    QDialog::reject();
}

bool TOutputDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == delayEdit && event->type() == QEvent::KeyPress) {
    // Keys without text, such as the arrows and modifiers, always pass.
    const QString text = static_cast<QKeyEvent*>(event)->text();
    // Characters other than digits, "." and backspace never reach the delay edit.
    if (!text.isEmpty() && !DelayKeyAccepted(text.at(0).toLatin1())) return true;
  } else if (watched == transparentColourPanel && event->type() == QEvent::MouseButtonPress) {
    // The press goes on to the base filter after the colour choice.
    ChooseIconColor();
  } else if (watched == folderEdit && event->type() == QEvent::MouseButtonPress) {
    FolderEditClicked();
  }
  return QDialog::eventFilter(watched, event);
}

TSaveOptions TOutputDialog::SaveOptions() const {
  TSaveOptions o;
  // Slider range is 1 to 100.
  o.JpegQuality = jpegQualityBar->value();
  using B = TSaveOptions::TBmpColors;
  // The first checked radio wins; with none of the first four checked, the result is true colour.
  o.Bmp = bmpBlackWhiteRadio->isChecked()           ? B::BlackWhite
          : bmpBlackWhiteDitheredRadio->isChecked() ? B::BlackWhiteDithering
          : bmp16ColorsRadio->isChecked()           ? B::Colors16
          : bmp256ColorsRadio->isChecked()          ? B::Colors256
                                                    : B::TrueColor;
  using C = TSaveOptions::TColors;
  o.Tga = tgaMonochromeRadio->isChecked()  ? C::Monochrome
          : tga256ColorsRadio->isChecked() ? C::Colors256
                                           : C::TrueColor;
  o.TgaCompression = tgaCompressionBox->isChecked();
  o.Tif = tifMonochromeRadio->isChecked()  ? C::Monochrome
          : tif256ColorsRadio->isChecked() ? C::Colors256
                                           : C::TrueColor;
  // A typed text selects no item.
  o.TifCompressionItem =
      tifCompressionList->findText(tifCompressionList->currentText(), Qt::MatchExactly);
  // Sizes 16 and 64 come from their radios; any other case gives 32.
  o.IcoSize = icoSize16Radio->isChecked() ? 16 : icoSize64Radio->isChecked() ? 64 : 32;
  // 16 colours give 4 bits and 16M colours 32; any other case gives 8.
  o.IcoBitCount = ico16ColorsRadio->isChecked() ? 4 : icoTrueColorRadio->isChecked() ? 32 : 8;
  o.IcoTransparent = transparentColourBox->isChecked();
  o.IcoColor = vcl::RGB(iconColor_.red(), iconColor_.green(), iconColor_.blue());
  return o;
}

void TOutputDialog::RunExtraction() {
  // The main window supplies the video, range, size, filter and effect; the dialog adds the folder
  // and format.
  TRunSettings s = MainWindow->RunSettings();
  s.ToFolder = toFolderRadio->isChecked();
  s.FolderText = folderEdit->text().toStdString();
  s.FormatIndex = formatList->currentIndex();
  const TSaveOptions options = SaveOptions();
  // Pictures are written through the main window's picture object with the dialog's options.
  TPictureSaver saver(MainWindow->SaveIO(), options);
  TPlayerRunSource source(*MainWindow);
  TDialogHost host(*this);
  std::unique_ptr<TAnimatedGifOutput> gif;
  // Only an animated GIF run gets a GIF output; otherwise the run receives null.
  if (s.Mode == TOutputMode::AnimatedGif) gif = MakeGifOutput(*this, host, s);
  // The saver, source, host and GIF output are locals, so they outlive the synchronous Run call.
  lastRun_ = TExtractionRun(source, saver, *Prompts, host, RunFlags, gif.get()).Run(s);
  // The run's range length and extracted count are copied back to the main window.
  MainWindow->RangeSeconds = lastRun_.RangeSeconds;
  MainWindow->ExtractCount = lastRun_.ExtractCount;
}
