// The main window: the player with its display, transport, timeline and range fields, the
// information labels, and the buttons that lead to the output settings, capture and the run.
#pragma once

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/Effects.h"
#include "app/Player.h"
#include "app/run/ExtractionRun.h"
#include "app/windows/SaveDialog.h"
#include "platform/picture/PictureBox.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class TImage;
class TStripButton;
class TPictureIO;
namespace ui {
class TSkinComboBox;
class TSkinSpinEdit;
}  // namespace ui

// The main window's fixed size.
inline constexpr QSize kMainWindowSize(805, 546);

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

class TMainWindow : public QWidget, public TPlayer {
  Q_OBJECT

 public:
  explicit TMainWindow(std::unique_ptr<IVideoDecoder> decoder, QWidget* owner = nullptr);
  ~TMainWindow() override;

  // Components.
  TImage* background;
  TStripButton* playButton;
  TStripButton* pauseButton;
  TStripButton* stopButton;
  TStripButton* previousFrameButton;
  TStripButton* nextFrameButton;
  TStripButton* captureButton;
  TStripButton* openButton;
  QLineEdit* path;
  QWidget* displayPanel;
  TImage* display;
  TOpenDialog openDialog;
  QLabel* durationLabel;
  QLabel* frameCountLabel;
  QLabel* videoSizeLabel;
  QLabel* aspectLabel;
  QLabel* frameRateLabel;
  QLabel* rangeLengthLabel;
  QLabel* pictureCountLabel;
  QTimer playTimer;
  TStripButton* helpButton;
  TStripButton* aboutButton;
  TStripButton* homeButton;
  TStripButton* emailButton;
  TStripButton* minimizeButton;
  TStripButton* exitButton;
  TStripButton* effectsButton;
  QLabel* effectLabel;  // the chosen effect's name
  TEffect chosenEffect = TEffect::None;
  TImage* effectImage;
  TStripButton* runButton;
  QRadioButton* serialPicturesRadio;
  QRadioButton* animatedGifRadio;
  ui::TSkinComboBox* filterList;  // resize filter
  ui::TSkinComboBox* sizeList;    // original size or user-defined
  QCheckBox* constrainProportionBox;
  ui::TSkinSpinEdit* widthSpin;
  ui::TSkinSpinEdit* heightSpin;
  // Timeline, markers and range fields.
  TPaintBox* timeline;
  QImage timelineStrip;  // the timeline's background strip
  QImage timelineTick;   // the progress tick
  QImage TimelineBuffer;
  TImage* startMarker;
  TImage* endMarker;
  TImage* rangeBar;  // between the markers
  QToolButton* setStartButton;
  QToolButton* setEndButton;
  QLineEdit* startHoursEdit;
  QLineEdit* startMinutesEdit;
  QLineEdit* startSecondsEdit;
  QLineEdit* endHoursEdit;
  QLineEdit* endMinutesEdit;
  QLineEdit* endSecondsEdit;
  ui::TSkinSpinEdit* imagesPerSecondSpin;
  bool Dragging = false;
  int DragX = 0;
  // Output: the hidden picture view whose IO object does all saving, the frame copy and the
  // capture's save dialog.
  pic::TPictureBox saveView;
  vcl::TBitmap captureFrame;
  TSaveDialog captureDialog;

  // Window.
  void SetStartState();
  void BackgroundPressed();
  void Minimize();
  void CloseClicked();
  void ChooseAndOpen();
  void OpenHelp();
  void VisitHomePage();
  void WriteEmail();
  void ShowAbout();
  void ShowEffects();
  void PathKeyPressed();
  void WindowMoved();
  // Playback.
  void PlayClicked();
  void PauseClicked();
  void StopClicked();
  void StepBack();
  void StepForward();
  void PlayTick();
  void FormKeyDown(int key);
  void FormKeyUp(int key);
  void DisplayClicked();
  // Timeline and range.
  void PaintTimeline();
  void TimelineClicked(int x);
  void SetStartClicked();
  void SetEndClicked();
  void StartHoursChanged() { RangeFieldChange(startHoursEdit, true); }
  void StartMinutesChanged() { RangeFieldChange(startMinutesEdit, true); }
  void StartSecondsChanged() { RangeFieldChange(startSecondsEdit, true); }
  void EndHoursChanged() { RangeFieldChange(endHoursEdit, false); }
  void EndMinutesChanged() { RangeFieldChange(endMinutesEdit, false); }
  void EndSecondsChanged() { RangeFieldChange(endSecondsEdit, false); }
  void ImagesPerSecondChanged();
  // Output size, capture and the run.
  void SizeListChanged();
  void ConstrainProportionClicked();
  void WidthChanged();
  void HeightChanged();
  void FilterChanged();
  void RunClicked();
  void CaptureClicked();
  void OutputModeClicked();
  void SizeKeyPressed();
  void OutputControlsCreate();
  TPictureIO& SaveIO();
  // What the run takes from the main window: video, range, pictures per second, size, mode.
  TRunSettings RunSettings();

  // Writes a time into the start or the end fields as hh, mm and ss.
  void ShowStartFields(std::int64_t time);
  void ShowEndFields(std::int64_t time);
  // rangeLengthLabel, RangeSeconds, ExtractCount and pictureCountLabel from the range.
  void TotalsUpdate();
  // The position in the start fields, the range end in the end fields, the timeline.
  void ShowPosition(std::int64_t position);
  void PlaceRangeBar();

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
  // The constructor's steps, each making its controls and connecting them.
  void MakeTransportRow();
  void MakePathAndDisplay();
  void MakeInformationLabels();
  void MakeOutputControls();
  void MakeFooterButtons();
  void MakeTimeline();
  void MakeRangeFields();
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

extern TMainWindow* MainWindow;
