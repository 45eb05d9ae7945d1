/*
 * Builds the output dialog and runs the extraction from it. The dialog holds a destination folder
 * choice, a format list, one option group per format family, a progress gauge, GIF hints and Start
 * and close buttons. The format list's index picks, through the main window's output mode, one
 * group to show at a fixed place while the others stay hidden. Start joins the main window's run
 * settings with this dialog's folder, format and save options and runs TExtractionRun, with
 * TSurePrompts as its message box and TDialogHost as its link to the gauge. It then saves the
 * folder and format choice to the setup file. RunFlags is shared with the run: while Running is
 * set, Start, close, the close event and reject only set CancelRequested.
 */
#include "app/Unit2.h"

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

#include "app/AnimatedGifRun.h"
#include "app/Art.h"
#include "app/Forms.h"
#include "app/KivButton.h"
#include "app/OutputSettings.h"
#include "app/PictureSaver.h"
#include "app/RunPlayer.h"
#include "app/Unit1.h"
#include "app/Unit14.h"
#include "platform/ui/Fit.h"
#include "platform/ui/RadioButton.h"
#include "platform/ui/SkinControls.h"
#include "platform/vcl/IniFiles.h"

// Shared with the run. Running marks a run under way, and CancelRequested asks it to stop; the
// dialog's buttons and close paths set CancelRequested while Running is set.
TRunFlags RunFlags;
// Created by the main window's run command on first use; the destructor clears it again.
TRUN_FORM* RUN_FORM = nullptr;

namespace {

// Every option group stands at this point of the dialog; ShowSelectedGroup moves the chosen one
// here before showing it.
constexpr int kGroupLeft = 120, kGroupTop = 158;
// The chosen folder's caption stands out, the other is dimmed: the design's black on its light
// panel is the skin's text colour on this dark one.
const QColor kChosen = ui::kSkinText, kGrey(158, 158, 158);

// Each group starts 281 by 72 and hidden; LayGroup may widen it, and ShowSelectedGroup shows at
// most one at a time.
QGroupBox* MakeGroup(QWidget* owner) {
  auto* group = new QGroupBox("Setup", owner);
  group->setGeometry(kGroupLeft, kGroupTop, 281, 72);
  // The design's small type; rows that still don't fit take a smaller one (ui::LayRow).
  QFont font = group->font();
  // Only the group's own font is set; its child widgets take it from the group unless given their
  // own.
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

// One row of a group: its widgets left to right, the row's top y inside the group, and its height,
// which is 18 unless given.
struct TRow {
  QList<QWidget*> widgets;
  int y;
  int height = 18;
};

// Lays out the group's rows; a row wider than the group widens it toward the panel's edge before
// any row takes a smaller font.
void LayGroup(QGroupBox* group, const std::vector<TRow>& rows) {
  int need = 0;
  for (const TRow& row : rows) need = std::max(need, ui::NaturalRowWidth(row.widgets));
  // The group takes the widest row's natural width plus both margins, never narrower than it
  // already is nor wider than kGroupMaxWidth (332). Example: rows of 250 and 300 need 316, which
  // lies between 281 and 332, so the group becomes 316 wide.
  group->resize(std::clamp(need + 2 * kRowLeft, group->width(), kGroupMaxWidth), group->height());
  auto lay = [&] {
    for (const TRow& row : rows)
      ui::LayRow(row.widgets, kRowLeft, group->width() - kRowLeft, row.y, row.height);
  };
  // First pass: each row is laid between the margins at the group's current width.
  lay();
  // A row that took a smaller font gives it to the whole group, so the options read alike.
  const int groupPixels = QFontInfo(group->font()).pixelSize();
  int pixels = groupPixels;
  for (const TRow& row : rows)
    for (const QWidget* w : row.widgets)
      pixels = std::min(pixels, QFontInfo(w->font()).pixelSize());
  // No widget's size dropped below the group's, so the first layout stands.
  if (pixels == groupPixels) return;
  for (const TRow& row : rows)
    for (QWidget* w : row.widgets) {
      QFont font = w->font();
      font.setPixelSize(pixels);
      w->setFont(font);
    }
  // Second pass: the rows are laid out again, now with the common smaller font.
  lay();
}

// x, y and width default to 0, 0 and 120; the radios made with these defaults get their final
// geometry from the layout calls after them.
QRadioButton* MakeRadio(QWidget* owner, const QString& caption, int x = 0, int y = 0,
                        int width = 120) {
  auto* radio = new ui::TRadioButton(caption, owner);
  radio->setGeometry(x, y, width, 18);
  return radio;
}

QLabel* GroupLabel(QWidget* owner, const QString& text) {
  auto* label = new QLabel(text, owner);
  // Sized to its text, so the layout calls get its real width.
  label->adjustSize();
  return label;
}

void SetCaptionColour(QRadioButton* radio, const QColor& colour) {
  // A style sheet on the radio itself, replacing any earlier one there, so only the latest colour
  // holds.
  radio->setStyleSheet(QString("color: %1;").arg(colour.name()));
}

// The message box as the run asks its questions, centred on the output dialog.
class TSurePrompts : public TRunPrompts {
 public:
  explicit TSurePrompts(QWidget* caller) : caller_(caller) {}
  void Notice(const std::string& text) override {
    // Mode 1 shows the box with an OK button only.
    ShowSureForm(caller_, 1, QString::fromStdString(text));
  }
  TOverwriteAnswer AskOverwrite(const std::string& fileName) override {
    ::AskOverwrite(caller_, 2, QString::fromStdString(fileName));
    // Checked in this order because Yes to all also sets AnswerYes. A box closed by its close
    // button leaves every answer false, which reads as No.
    if (AnswerCancel) return TOverwriteAnswer::Cancel;
    if (AnswerYesToAll) return TOverwriteAnswer::YesToAll;
    return AnswerYes ? TOverwriteAnswer::Yes : TOverwriteAnswer::No;
  }
  bool AskQuestion(const std::string& text) override {
    // Mode 0 offers OK and Cancel; only OK gives true, and closing the box gives false.
    ShowSureForm(caller_, 0, QString::fromStdString(text));
    return AnswerYes;
  }

 private:
  // The widget the box is centred on; the prompts do not own it.
  QWidget* caller_;
};

class TDialogHost : public TRunHost {
 public:
  explicit TDialogHost(TRUN_FORM& form) : form_(form) {}
  void ProcessMessages() override { ::ProcessMessages(); }
  void SetProgress(int value, int maximum) override {
    // A negative maximum becomes 0, so the range is never inverted.
    form_.Gauge1->setRange(0, std::max(maximum, 0));
    form_.Gauge1->setValue(value);
  }
  // Applies to the whole dialog, so every child control follows it.
  void SetEnabled(bool enabled) override { form_.setEnabled(enabled); }
  void OpenFolder(const std::string& folder) override {
    form_.OpenFolder(QString::fromStdString(folder));
  }

 private:
  TRUN_FORM& form_;
};

// The run's animated GIF with the choices of the GIF group; the delay edit is read and
// rewritten frame by frame.
std::unique_ptr<TAnimatedGifOutput> MakeGifOutput(TRUN_FORM& form, TRunHost& host,
                                                  const TRunSettings& s) {
  // The quality item and dithering come from the GIF group; the frame size comes from the run's
  // output size.
  const TGifChoices choices{form.ComboBox2->currentIndex(), form.DitherColor->isChecked(),
                            s.OutputSize.Width, s.OutputSize.Height};
  auto gif = std::make_unique<TAnimatedGifOutput>(Form1->SaveIO(), host, choices);
  // These callables hold the form by reference, so the GIF output must not outlive the dialog;
  // RunExtraction keeps it only for the run.
  gif->DelayText = [&form] { return form.ani_delay->text().toStdString(); };
  gif->SetDelayText = [&form](const std::string& text) {
    form.ani_delay->setText(QString::fromStdString(text));
  };
  // The override cursor is a stack: each busy true needs a later false, or the wait cursor stays.
  gif->SetBusy = [](bool busy) {
    if (busy)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  };
  return gif;
}

TOutputMode MainOutputMode() {
  // With no main window, the mode counts as serial pictures.
  return Form1 != nullptr && Form1->RadioButton2->isChecked() ? TOutputMode::AnimatedGif
                                                              : TOutputMode::SerialPictures;
}

}  // namespace

TRUN_FORM::TRUN_FORM(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
  setWindowTitle("Stillex");
  setFixedSize(476, 346);
  Image1 = new TImage(this, Art::DialogBackground(476, 346));
  // The upper panel holds the folder, the format and its options.
  auto* panel = new QFrame(this);
  panel->setGeometry(16, 40, 444, 192);
  panel->setStyleSheet("background: #252e3b; border: 1px solid #3a4758; border-radius: 6px;");
  Label1 = MakeLabel(this, "Destination Folder :", 32, 48);
  RadioButton1 = MakeRadio(this, "Original Image Folder", 40, 68, 200);
  RadioButton1->setChecked(true);
  RadioButton2 = MakeRadio(this, "To Folder ", 40, 90, 78);
  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(119, 88, 282, 20);
  Edit1->setFrame(false);
  // Mouse presses on the edit go through eventFilter to Edit1Click.
  Edit1->installEventFilter(this);
  openfolderbutton = new TKivButton(this);
  openfolderbutton->SetCaptionPicture(20, 20, "...");
  openfolderbutton->move(408, 88);
  Label2 = MakeLabel(this, "Output Format :", 32, 116);
  Label3 = MakeLabel(this, "File Format ", 56, 137, 11);
  // The caption must end before the format list at x 120 (118 leaves a gap), so its font shrinks
  // to fit that width.
  ui::ShrinkFontToWidth(Label3, 118 - Label3->x());
  Label3->adjustSize();
  ComboBox1 = new ui::TSkinComboBox(this);
  ComboBox1->setGeometry(120, 134, 281, 22);

  jpeg_setup = MakeGroup(this);
  Label8 = GroupLabel(jpeg_setup, "Quality :");
  // A one-widget row at y 19, 14 high; the track bar lies under it at y 34.
  ui::LayRow({Label8}, kRowLeft, kRowRight, 19, 14);
  jpeg_quality = new ui::TSkinTrackBar(jpeg_setup);
  jpeg_quality->setRange(1, 100);
  // The quality runs from 1 to 100 and starts at 80; jpeg_qualityChange writes the value into
  // Label8.
  jpeg_quality->setValue(80);
  jpeg_quality->setGeometry(kRowLeft, 34, kRowRight - kRowLeft, 16);
  // The scale under the track bar: "Low 1" at its left end, "100 High" at its right.
  QWidget* scale[] = {GroupLabel(jpeg_setup, "Low"), GroupLabel(jpeg_setup, "1"),
                      GroupLabel(jpeg_setup, "100"), GroupLabel(jpeg_setup, "High")};
  // Each pair gets a span exactly as wide as its two labels plus a 6-pixel gap: Low 1 starts at
  // the left margin, and 100 High ends at the right margin.
  ui::LayRow({scale[0], scale[1]}, kRowLeft, kRowLeft + scale[0]->width() + 6 + scale[1]->width(),
             52, 14);
  ui::LayRow({scale[2], scale[3]}, kRowRight - scale[2]->width() - 6 - scale[3]->width(), kRowRight,
             52, 14);

  bmp_setup = MakeGroup(this);
  bmp_bw = MakeRadio(bmp_setup, "B/W");
  bmp_bw1 = MakeRadio(bmp_setup, "B/W_Dithering");
  bmp_16 = MakeRadio(bmp_setup, "16 Color");
  bmp_256 = MakeRadio(bmp_setup, "256 Color");
  bmp_24 = MakeRadio(bmp_setup, "24-Bit True Color");
  // 24-bit starts checked, and it is also what SaveOptions reads when no other choice is checked.
  bmp_24->setChecked(true);
  LayGroup(bmp_setup, {{{bmp_bw, bmp_bw1, bmp_16}, kRow1}, {{bmp_256, bmp_24}, kRow2}});

  tga_setup = MakeGroup(this);
  tga_bw = MakeRadio(tga_setup, "Monochrome");
  tga_256 = MakeRadio(tga_setup, "256 Color");
  tga_24 = MakeRadio(tga_setup, "24-Bit True Color");
  tga_24->setChecked(true);
  tga_comession = new QCheckBox("Compression", tga_setup);
  LayGroup(tga_setup, {{{tga_bw, tga_256}, kRow1}, {{tga_24, tga_comession}, kRow2}});

  gif_setup = MakeGroup(this);
  ani_delay1 = new ui::TSkinComboBox(gif_setup);
  for (const std::string& preset : DelayPresets())
    ani_delay1->addItem(QString::fromStdString(preset));
  // The list sets the delay edit's text only when a preset is picked (ani_delay1Select); the edit
  // starts with its own text.
  ani_delay1->setCurrentIndex(kDefaultDelayPreset);
  ComboBox2 = new ui::TSkinComboBox(gif_setup);
  for (const std::string& item : GifQualityItems())
    ComboBox2->addItem(QString::fromStdString(item));
  DitherColor = new QCheckBox("Dither Color", gif_setup);
  DitherColor->setChecked(true);
  // These rows start 2 pixels higher and are 22 high to fit the lists.
  LayGroup(gif_setup,
           {{{GroupLabel(gif_setup, "Time Delay (Sec.):"), ani_delay1}, kRow1 - 2, 22},
            {{GroupLabel(gif_setup, "Quality :"), ComboBox2, DitherColor}, kRow2 - 2, 22}});
  // The delay edit lies over the list's text part.
  ani_delay = new QLineEdit("0.1", gif_setup);
  // The edit is inset 2 pixels on three sides and leaves the list's rightmost 25 pixels uncovered.
  ani_delay->setGeometry(ani_delay1->geometry().adjusted(2, 2, -25, -2));
  // Key presses reach eventFilter, which drops characters that DelayKeyAccepted refuses.
  ani_delay->installEventFilter(this);

  TIF_SETUP = MakeGroup(this);
  TIF_COMBOBOX1 = new QComboBox(TIF_SETUP);
  // Editable, so the user may type a text that matches no item; SaveOptions then reads -1.
  TIF_COMBOBOX1->setEditable(true);
  TIF_COMBOBOX1->addItems({"UNCOMPRESSED", "LZW", "JPEG", "ZIP"});
  TIF_BW = MakeRadio(TIF_SETUP, "Monochrome");
  TIF_256 = MakeRadio(TIF_SETUP, "256 Color");
  TIF_24 = MakeRadio(TIF_SETUP, "24-Bit True Color");
  TIF_24->setChecked(true);
  LayGroup(TIF_SETUP, {{{GroupLabel(TIF_SETUP, "Compression :"), TIF_COMBOBOX1}, kRow1 - 2, 22},
                       {{TIF_BW, TIF_256, TIF_24}, kRow2}});

  // Three rows: the transparent colour, then the size and the colour panels.
  ICO_SETUP = MakeGroup(this);
  ico_tc = new QCheckBox("TranspColor ", ICO_SETUP);
  // A plain frame serves as the colour swatch; a press on it goes through eventFilter to
  // ico_cMouseDown.
  ico_c = new QFrame(ICO_SETUP);
  ico_c->resize(57, 15);
  ico_c->setCursor(Qt::PointingHandCursor);
  ico_c->setStyleSheet("background: white; border: 1px solid gray;");
  ico_c->installEventFilter(this);
  // The checkbox and the swatch share a 180-pixel span at y 19.
  ui::LayRow({ico_tc, ico_c}, kRowLeft, kRowLeft + 180, 19, 16);
  // Sizes and colours each sit in their own widget, so each row's radios are exclusive among
  // themselves only.
  auto* panel1 = new QWidget(ICO_SETUP);
  panel1->setGeometry(3, 35, 275, 16);
  ico_size_16 = MakeRadio(panel1, "16*16");
  ico_size_32 = MakeRadio(panel1, "32*32");
  ico_size_64 = MakeRadio(panel1, "64*64");
  ico_size_32->setChecked(true);
  auto* colours = new QWidget(ICO_SETUP);
  colours->setGeometry(3, 51, 275, 16);
  ico_16 = MakeRadio(colours, "16 Color");
  ico_256 = MakeRadio(colours, "256 Color");
  ico_32 = MakeRadio(colours, "16M Color");
  ico_256->setChecked(true);
  // The colour row is the wider; the group widens for it as LayGroup would, and the size row
  // stands in its columns.
  const QList<QWidget*> colourRow = {GroupLabel(colours, "Color :"), ico_16, ico_256, ico_32};
  const QList<QWidget*> sizeRow = {GroupLabel(panel1, "Size :"), ico_size_16, ico_size_32,
                                   ico_size_64};
  ICO_SETUP->resize(
      std::clamp(ui::NaturalRowWidth(colourRow) + 2 * kRowLeft, ICO_SETUP->width(), kGroupMaxWidth),
      ICO_SETUP->height());
  // Both row widgets widen with the group, less their 3-pixel inset on each side.
  for (QWidget* row : {panel1, colours}) row->resize(ICO_SETUP->width() - 6, row->height());
  // The row widget already starts 3 pixels in, so the margins inside it are kRowLeft less 3.
  ui::LayRow(colourRow, kRowLeft - 3, colours->width() - kRowLeft + 3, 0, 16);
  // Each size widget copies the font and geometry of the colour widget in its column, so the two
  // rows line up even if the colour row's font shrank.
  for (int i = 0; i < 4; ++i) {
    sizeRow[i]->setFont(colourRow[i]->font());
    sizeRow[i]->setGeometry(colourRow[i]->geometry());
  }

  Label4 = MakeLabel(this, "Current Progress :", 24, 234, 12, 200);
  Gauge1 = new ui::TSkinGauge(this);
  Gauge1->setGeometry(24, 257, 321, 15);
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  Gauge1->setTextVisible(false);
  Label13 = MakeLabel(this, kGifHint1, 24, 276, 11);
  Label15 = MakeLabel(this, kGifHint2, 24, 291, 11);
  Label16 = MakeLabel(this, kGifHint3, 24, 306, 11);
  // The hint runs beside the Start button, not under it.
  for (QLabel* hint : {Label13, Label15, Label16}) {
    // Each hint must end 4 pixels before the Start button at x 363.
    ui::ShrinkFontToWidth(hint, 363 - 4 - hint->x());
    hint->adjustSize();
  }
  // Hidden until ComboBox1Change finds the GIF group chosen.
  for (QLabel* hint : {Label13, Label15, Label16}) hint->hide();
  KivButton1 = new TKivButton(this);
  KivButton1->SetCaptionPicture(84, 84, "Start");
  KivButton1->move(363, 236);
  KivButton2 = MakeCloseButton(this, 407);

  // Each prompt returns false when the user cancels and then leaves its argument as it was.
  FolderPrompt = [this](QString& folder) {
    QFileDialog dialog(this, "Browse for Folder", folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Hidden folders are listed too; . and .. are not.
    dialog.setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    folder = dialog.selectedFiles().first();
    return true;
  };
  ColorPrompt = [this](QColor& colour) {
    const QColor chosen =
        QColorDialog::getColor(colour, this, "Color", QColorDialog::DontUseNativeDialog);
    // The colour dialog returns an invalid colour when it is cancelled.
    if (!chosen.isValid()) return false;
    colour = chosen;
    return true;
  };
  OpenFolder = [this](const QString& folder) {
    // The \r splits the text into two lines; the folder itself is the line to open by hand.
    OpenOrTell(this, QUrl::fromLocalFile(folder),
               "Nothing on this system opens folders.\rPlease open it yourself:", folder);
  };
  // The run's questions go to the message box, centred on this dialog.
  Prompts = std::make_unique<TSurePrompts>(this);
  // The dialog's own controls take the skin, as the main window's do; dialogs opened over it keep
  // the desktop's look.
  for (QWidget* child : findChildren<QWidget*>()) child->setProperty("skin", true);
  setStyleSheet(ui::SkinStyleSheet());

  connect(Image1, &TImage::mouseDown, this, &TRUN_FORM::Image1MouseDown);
  connect(RadioButton1, &QRadioButton::clicked, this, &TRUN_FORM::RadioButton1Click);
  connect(RadioButton2, &QRadioButton::clicked, this, &TRUN_FORM::RadioButton2Click);
  connect(openfolderbutton, &TKivButton::clicked, this, &TRUN_FORM::openfolderbuttonClick);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TRUN_FORM::ComboBox1Change);
  connect(jpeg_quality, &QSlider::valueChanged, this, &TRUN_FORM::jpeg_qualityChange);
  connect(ani_delay1, &QComboBox::activated, this, &TRUN_FORM::ani_delay1Select);
  connect(KivButton1, &TKivButton::clicked, this, &TRUN_FORM::KivButton1Click);
  connect(KivButton2, &TKivButton::clicked, this, &TRUN_FORM::KivButton2Click);
  // FormCreate marks no run under way and applies the colours of the starting folder choice.
  FormCreate();
}

TRUN_FORM::~TRUN_FORM() {
  // Clears the shared pointer only while it still points at this dialog.
  if (RUN_FORM == this) RUN_FORM = nullptr;
}

void TRUN_FORM::FormCreate() {
  SetRoundRegion(this);
  RunFlags.Running = false;
  RadioButton1Click();
  RadioButton2Click();
}

void TRUN_FORM::Image1MouseDown() {
  DragWindow(this);
}

void TRUN_FORM::ShowFolderChoice(bool toFolder) {
  // The chosen caption takes the skin's text colour and the other turns grey; the edit and its
  // browse button work only for To Folder.
  SetCaptionColour(RadioButton1, toFolder ? kGrey : kChosen);
  SetCaptionColour(RadioButton2, toFolder ? kChosen : kGrey);
  Edit1->setEnabled(toFolder);
  openfolderbutton->setEnabled(toFolder);
}

void TRUN_FORM::RadioButton1Click() {
  if (RadioButton1->isChecked()) ShowFolderChoice(false);
}

void TRUN_FORM::RadioButton2Click() {
  if (!RadioButton2->isChecked()) return;
  ShowFolderChoice(true);
  Edit1->setFocus();
}

void TRUN_FORM::Edit1Click() {
  // A click on the edit reapplies the To Folder colours and focus, and only while To Folder is
  // chosen.
  if (RadioButton2->isChecked()) RadioButton2Click();
}

void TRUN_FORM::openfolderbuttonClick() {
  // Browsing starts at the root folder each time, not at the folder in Edit1.
  QString folder = "/";
  if (FolderPrompt(folder)) {
    Edit1->setText(folder);
  } else if (Edit1->text().isEmpty()) {
    RadioButton1->setChecked(true);
    RadioButton1Click();
  }
}

QGroupBox* TRUN_FORM::GroupOf(int index) const {
  // The same index means different groups in serial and animated modes, so the mode is read from
  // the main window on each call; None gives no group.
  switch (OptionGroupOf(MainOutputMode(), index)) {
    case TOptionGroup::Jpeg:
      return jpeg_setup;
    case TOptionGroup::Bmp:
      return bmp_setup;
    case TOptionGroup::Tga:
      return tga_setup;
    case TOptionGroup::Gif:
      return gif_setup;
    case TOptionGroup::Tif:
      return TIF_SETUP;
    case TOptionGroup::Ico:
      return ICO_SETUP;
    case TOptionGroup::None:
      break;
  }
  return nullptr;
}

void TRUN_FORM::ShowSelectedGroup() {
  // All groups are hidden first, so at most one is visible afterwards.
  for (QGroupBox* group : {jpeg_setup, bmp_setup, tga_setup, gif_setup, TIF_SETUP, ICO_SETUP})
    group->hide();
  if (QGroupBox* group = GroupOf(ComboBox1->currentIndex())) {
    group->move(kGroupLeft, kGroupTop);
    group->show();
  }
}

void TRUN_FORM::ComboBox1Change() {
  ShowSelectedGroup();
  // The GIF hints show only while the GIF group is the chosen one.
  const bool animated = GroupOf(ComboBox1->currentIndex()) == gif_setup;
  for (QLabel* hint : {Label13, Label15, Label16}) hint->setVisible(animated);
}

void TRUN_FORM::jpeg_qualityChange() {
  // Runs on each track bar change and on each activation, so the caption always shows the current
  // value.
  Label8->setText("Quality : " + QString::number(jpeg_quality->value()));
}

void TRUN_FORM::ani_delay1Select() {
  // DelayOfPreset turns the picked preset into the edit's text; focus and selection let the user
  // type over it at once.
  ani_delay->setText(
      QString::fromStdString(DelayOfPreset(ani_delay1->currentText().toStdString())));
  ani_delay->setFocus();
  ani_delay->selectAll();
}

void TRUN_FORM::ico_cMouseDown() {
  // The swatch responds only while TranspColor is checked; cancelling the colour dialog keeps the
  // old colour.
  if (!ico_tc->isChecked()) return;
  QColor colour = iconColor_;
  if (!ColorPrompt(colour)) return;
  iconColor_ = colour;
  // The swatch shows the colour; iconColor_ holds the value that SaveOptions reads.
  ico_c->setStyleSheet(QString("background: %1; border: 1px solid gray;").arg(colour.name()));
}

std::string TRUN_FORM::SettingsPath() const {
  // With no main window, the path is built from an empty folder.
  return SetupIniPath(Form1 != nullptr ? Form1->AppFolder : std::string());
}

void TRUN_FORM::FormShow() {
  // The saved folder, folder choice and format index set up the dialog on each showing.
  const TOutputSettings settings = ReadOutputSettings(SettingsPath());
  Edit1->setText(QString::fromStdString(settings.OutputDir));
  if (settings.ToFolder) {
    RadioButton2->setChecked(true);
    RadioButton2Click();
  } else {
    RadioButton1->setChecked(true);
    RadioButton1Click();
  }
  // In animated mode the list starts at its first item whatever was saved; a saved index past the
  // list's end is ignored.
  const int index = MainOutputMode() == TOutputMode::AnimatedGif ? 0 : settings.OutputFormat;
  if (index < ComboBox1->count()) ComboBox1->setCurrentIndex(index);
}

void TRUN_FORM::FormActivate() {
  // Resets the quality caption, the gauge and the progress label, and shows the group of the
  // current format.
  jpeg_qualityChange();
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  Label4->setText("Current Progress :");
  ShowSelectedGroup();
  // A fresh showing means no run is under way.
  RunFlags.Running = false;
}

// Prepared once per showing, not on every activation: a box closing during a run activates the
// dialog again, and that must not clear Running under the run.
void TRUN_FORM::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows come from the window system; only a show that the program itself asks for
  // resets the dialog.
  if (event->spontaneous()) return;
  FormShow();
  FormActivate();
}

void TRUN_FORM::KivButton1Click() {
  // A click during a run asks that run to stop instead of starting another.
  if (RunFlags.Running) {
    RunFlags.CancelRequested = true;
    return;
  }
  // The run goes on to its end inside this call; the settings are written and the dialog accepted
  // only after it returns.
  RunExtraction();
  TOutputSettings settings;
  settings.OutputDir = Edit1->text().toStdString();
  settings.ToFolder = RadioButton2->isChecked();
  // A list with no current item (-1) is saved as 0.
  settings.OutputFormat = std::max(ComboBox1->currentIndex(), 0);
  try {
    WriteOutputSettings(SettingsPath(), settings);
  } catch (const vcl::EIniFileException& e) {
    // A failed write only tells the user; the dialog still closes.
    ShowMessage(QString::fromStdString(e.what()));
  }
  accept();
}

void TRUN_FORM::KivButton2Click() {
  // While a run is under way the close button only asks it to stop.
  if (RunFlags.Running)
    RunFlags.CancelRequested = true;
  else
    accept();
}

void TRUN_FORM::closeEvent(QCloseEvent* event) {
  if (RunFlags.Running) {
    RunFlags.CancelRequested = true;
    // The window stays open while the run winds down.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TRUN_FORM::reject() {
  // Escape ends in reject, so during a run it too asks for a cancel instead of closing.
  if (RunFlags.Running)
    RunFlags.CancelRequested = true;
  else
    QDialog::reject();
}

bool TRUN_FORM::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ani_delay && event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    // Characters other than digits, "." and backspace never reach the delay edit.
    if (!text.isEmpty() && !DelayKeyAccepted(text.at(0).toLatin1())) return true;
  } else if (watched == ico_c && event->type() == QEvent::MouseButtonPress) {
    // The press still goes on to the base filter after the colour prompt.
    ico_cMouseDown();
  } else if (watched == Edit1 && event->type() == QEvent::MouseButtonPress) {
    Edit1Click();
  }
  return QDialog::eventFilter(watched, event);
}

TSaveOptions TRUN_FORM::SaveOptions() const {
  TSaveOptions o;
  o.JpegQuality = jpeg_quality->value();
  using B = TSaveOptions::TBmpColors;
  // The first checked radio wins; with none of these checked, the chain ends at true colour.
  o.Bmp = bmp_bw->isChecked()    ? B::BlackWhite
          : bmp_bw1->isChecked() ? B::BlackWhiteDithering
          : bmp_16->isChecked()  ? B::Colors16
          : bmp_256->isChecked() ? B::Colors256
                                 : B::TrueColor;
  using C = TSaveOptions::TColors;
  // Targa and TIFF read their radios the same way: monochrome, else 256 colours, else true colour.
  o.Tga = tga_bw->isChecked() ? C::Monochrome : tga_256->isChecked() ? C::Colors256 : C::TrueColor;
  o.TgaCompression = tga_comession->isChecked();
  o.Tif = TIF_BW->isChecked() ? C::Monochrome : TIF_256->isChecked() ? C::Colors256 : C::TrueColor;
  // A typed text selects no item.
  o.TifCompressionItem = TIF_COMBOBOX1->findText(TIF_COMBOBOX1->currentText(), Qt::MatchExactly);
  // The size is 16 or 64 when that radio is checked, else 32; the bit count is 4 for 16 colours,
  // 32 for 16M, else 8.
  o.IcoSize = ico_size_16->isChecked() ? 16 : ico_size_64->isChecked() ? 64 : 32;
  o.IcoBitCount = ico_16->isChecked() ? 4 : ico_32->isChecked() ? 32 : 8;
  o.IcoTransparent = ico_tc->isChecked();
  // Only the red, green and blue of the swatch colour are kept.
  o.IcoColor = vcl::RGB(iconColor_.red(), iconColor_.green(), iconColor_.blue());
  return o;
}

void TRUN_FORM::RunExtraction() {
  // Starts from the main window's settings and adds this dialog's folder choice, folder text and
  // format index.
  TRunSettings s = Form1->RunSettings();
  s.ToFolder = RadioButton2->isChecked();
  s.FolderText = Edit1->text().toStdString();
  s.FormatIndex = ComboBox1->currentIndex();
  const TSaveOptions options = SaveOptions();
  // The saver writes through the main window's save picture with this dialog's options.
  TPictureSaver saver(Form1->SaveIO(), options);
  TPlayerRunSource source(*Form1);
  TDialogHost host(*this);
  std::unique_ptr<TAnimatedGifOutput> gif;
  // Only animated runs get a GIF output; the run gets null otherwise.
  if (s.Mode == TOutputMode::AnimatedGif) gif = MakeGifOutput(*this, host, s);
  // The saver, source, host and GIF output are locals that last through this run only. The result
  // is kept, and its range and count go back to the main window.
  lastRun_ = TExtractionRun(source, saver, *Prompts, host, RunFlags, gif.get()).Run(s);
  Form1->RangeSeconds = lastRun_.RangeSeconds;
  Form1->ExtractCount = lastRun_.ExtractCount;
}
