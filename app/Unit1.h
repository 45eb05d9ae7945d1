// The main window: the player with its display, transport, timeline and range fields, the
// information labels, and the buttons that lead to the output settings, capture and the run.
#pragma once

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/ExtractionRun.h"
#include "app/Player.h"
#include "app/SaveDialog.h"
#include "platform/picture/PictureBox.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class TImage;
class TKivButton;
class TPictureIO;
namespace ui {
class TSkinComboBox;
class TSkinSpinEdit;
}  // namespace ui

// While it lives the busy cursor shows over every window of the program, text fields included,
// for an action that may take more than a moment (a seek that decodes far). Nests.
class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// The video open dialog: its filter list, the chosen entry and name. Prompt, when set, stands
// in for the dialog (tests answer through it).
struct TOpenDialog {
  QStringList Filter;   // "caption|patterns" pairs
  int FilterIndex = 7;  // counted from 1: "All Media"
  QString InitialDir;   // the folder the dialog starts in
  QString FileName;
  std::function<bool(TOpenDialog&)> Prompt;
  bool Execute(QWidget* owner);
};

// The timeline: paints TimelineBuffer and reports presses.
class TPaintBox : public QWidget {
  Q_OBJECT

 public:
  TPaintBox(QWidget* owner, const QImage& buffer) : QWidget(owner), buffer_(buffer) {}

 signals:
  void mouseDown(int x);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  const QImage& buffer_;
};

class TForm1 : public QWidget, public TPlayer {
  Q_OBJECT

 public:
  explicit TForm1(std::unique_ptr<IVideoDecoder> decoder, QWidget* owner = nullptr);
  ~TForm1() override;

  // Components.
  TImage* MAIN_IMAGE;
  TKivButton* PLAY_BUTTON;
  TKivButton* PAUSE_BUTTON;
  TKivButton* STOP_BUTTON;
  TKivButton* PREV_BUTTON;
  TKivButton* NEXT_BUTTON;
  TKivButton* CAP_BUTTON;
  TKivButton* OPEN_BUTTON;
  QLineEdit* path;
  QWidget* Panel3;
  TImage* display;
  TOpenDialog OpenDialog1;
  QLabel* duration_info;
  QLabel* frame_info;
  QLabel* size_info;
  QLabel* aspect_info;
  QLabel* fps_info;
  QLabel* work_info;
  QLabel* total_info;
  QTimer Timer1;
  TKivButton* HELP_BUTTON;
  TKivButton* ABOUT_BUTTON;
  TKivButton* HOME_BUTTON;
  TKivButton* EMAIL_BUTTON;
  TKivButton* MIN_BUTTON;
  TKivButton* EXIT_BUTTON;
  TKivButton* KivButton1;  // effects
  QLabel* Label11;         // the chosen effect's name
  TImage* effects_Image;
  TKivButton* RUN_BUTTON;
  QRadioButton* RadioButton1;    // Serial Pictures
  QRadioButton* RadioButton2;    // Animated GIF
  ui::TSkinComboBox* ComboBox1;  // resize filter
  ui::TSkinComboBox* ComboBox2;  // output size mode
  QCheckBox* CheckBox5;          // Constrain Proportion
  ui::TSkinSpinEdit* pic_width;
  ui::TSkinSpinEdit* pic_height;
  // Timeline, markers and range fields.
  TPaintBox* PaintBox1;
  QImage Image1;  // the timeline's background strip
  QImage Image2;  // the progress tick
  QImage TimelineBuffer;
  TImage* Panel1;  // start marker
  TImage* Panel2;  // end marker
  TImage* work_image;
  QToolButton* SpeedButton1;  // Set Start
  QToolButton* SpeedButton2;  // Set End
  QLineEdit* SH_EDIT;
  QLineEdit* SM_EDIT;
  QLineEdit* SS_EDIT;
  QLineEdit* EH_EDIT;
  QLineEdit* EM_EDIT;
  QLineEdit* ES_EDIT;
  ui::TSkinSpinEdit* IPS;
  bool Dragging = false;
  int DragX = 0;
  // Output: the hidden picture view whose IO object does all saving, the frame copy and the
  // capture's save dialog.
  pic::TPictureBox save_image;
  vcl::TBitmap Image5;
  TSaveDialog SaveDialog1;

  // Window.
  void FormCreate();
  void MAIN_IMAGEMouseDown();
  void MIN_BUTTONClick();
  void EXIT_BUTTONClick();
  void OPEN_BUTTONClick();
  void HELP_BUTTONClick();
  void HOME_BUTTONClick();
  void EMAIL_BUTTONClick();
  void ABOUT_BUTTONClick();
  void KivButton1Click();
  void pathKeyPress();
  void WMMove();
  // Playback.
  void PLAY_BUTTONClick();
  void PAUSE_BUTTONClick();
  void STOP_BUTTONClick();
  void PREV_BUTTONClick();
  void NEXT_BUTTONClick();
  void Timer1Timer();
  void FormKeyDown(int key);
  void FormKeyUp(int key);
  void displayClick();
  // Timeline and range.
  void PaintBox1Paint();
  void PaintBox1MouseDown(int x);
  void SpeedButton1Click();
  void SpeedButton2Click();
  void SH_EDITChange() { RangeFieldChange(SH_EDIT, true); }
  void SM_EDITChange() { RangeFieldChange(SM_EDIT, true); }
  void SS_EDITChange() { RangeFieldChange(SS_EDIT, true); }
  void EH_EDITChange() { RangeFieldChange(EH_EDIT, false); }
  void EM_EDITChange() { RangeFieldChange(EM_EDIT, false); }
  void ES_EDITChange() { RangeFieldChange(ES_EDIT, false); }
  void IPSChange();
  // Output size, capture and the run.
  void ComboBox2Change();
  void CheckBox5Click();
  void pic_widthChange();
  void pic_heightChange();
  void ComboBox1Change();
  void RUN_BUTTONClick();
  void CAP_BUTTONClick();
  void RadioButton1Click();
  void pic_widthEditKeyPress();
  void OutputControlsCreate();
  TPictureIO& SaveIO();
  // What the run takes from the main window: video, range, pictures per second, size, mode.
  TRunSettings RunSettings();

  // Writes a time into the start or the end fields as hh, mm and ss.
  void ShowStartFields(std::int64_t time);
  void ShowEndFields(std::int64_t time);
  // work_info, RangeSeconds, ExtractCount and total_info from the range.
  void TotalsUpdate();
  // The position in the start fields, the range end in the end fields, the timeline.
  void ShowPosition(std::int64_t position);
  void PlaceWorkImage();

 protected:
  void FrameShown() override;
  void ApplyPreviewEffect(vcl::TBitmap& bitmap) override;
  void EnableMainWindow() override { setEnabled(true); }
  void ProcessMessages() override;
  void SetPlayTimer(bool on) override;

  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // Open's steps from the dialog to the labels.
  void OpenFromDialog();
  // What an open shows: the labels, range and buttons of the video, or its failure.
  void ShowOpened(TOpenResult result);
  void RangeFieldChange(QLineEdit* field, bool startSide);
  void ShowFields(QLineEdit* hours, QLineEdit* minutes, QLineEdit* seconds, std::int64_t time);
  // The player buttons, labels and range while no video is open.
  void ShowNoVideo();
  void SetPlayerButtons(bool enabled);
  bool MarkerHook(QObject* watched, QEvent* event);
  void CloseWhenIdle();

  bool closeRequested_ = false;
};

// The folder the open and save dialogs start in: the video's (empty for none) while it exists,
// else the user's Videos folder, else the home folder.
QString DialogStartFolder(const QString& video);

extern TForm1* Form1;
