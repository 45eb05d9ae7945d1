// The output dialog: destination folder, picture format and its options, the progress gauge and
// Start. Start runs the extraction (ExtractionRun) and writes "Setup.ini".
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "app/run/ExtractionRun.h"
#include "app/run/SaveTable.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class TImage;
class TStripButton;
namespace ui {
class TSkinComboBox;
class TSkinGauge;
class TSkinTrackBar;
}  // namespace ui

// Unit-level state: a run is in progress; Start and close during it only ask for a cancel.
extern TRunFlags RunFlags;

class TOutputDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TOutputDialog(QWidget* owner = nullptr);
  ~TOutputDialog() override;

  TImage* background;
  QLabel* destinationLabel;
  QRadioButton* originalFolderRadio;
  QRadioButton* toFolderRadio;
  QLineEdit* folderEdit;
  TStripButton* browseButton;
  QLabel* outputFormatLabel;
  QLabel* fileFormatLabel;
  ui::TSkinComboBox* formatList;
  QGroupBox* jpegGroup;
  QLabel* qualityLabel;
  ui::TSkinTrackBar* jpegQualityBar;
  QGroupBox* bmpGroup;
  QRadioButton* bmpBlackWhiteRadio;
  QRadioButton* bmpBlackWhiteDitheredRadio;
  QRadioButton* bmp16ColorsRadio;
  QRadioButton* bmp256ColorsRadio;
  QRadioButton* bmpTrueColorRadio;
  QGroupBox* tgaGroup;
  QRadioButton* tgaMonochromeRadio;
  QRadioButton* tga256ColorsRadio;
  QRadioButton* tgaTrueColorRadio;
  QCheckBox* tgaCompressionBox;
  QGroupBox* gifGroup;
  ui::TSkinComboBox* delayList;
  QLineEdit* delayEdit;
  ui::TSkinComboBox* gifQualityList;
  QCheckBox* ditherColourBox;
  QGroupBox* tifGroup;
  QComboBox* tifCompressionList;
  QRadioButton* tifMonochromeRadio;
  QRadioButton* tif256ColorsRadio;
  QRadioButton* tifTrueColorRadio;
  QGroupBox* icoGroup;
  QCheckBox* transparentColourBox;
  QFrame* transparentColourPanel;
  QRadioButton* icoSize16Radio;
  QRadioButton* icoSize32Radio;
  QRadioButton* icoSize64Radio;
  QRadioButton* ico16ColorsRadio;
  QRadioButton* ico256ColorsRadio;
  QRadioButton* icoTrueColorRadio;
  QLabel* progressLabel;
  ui::TSkinGauge* progressGauge;
  QLabel* gifHintTop;
  QLabel* gifHintMiddle;
  QLabel* gifHintBottom;
  TStripButton* startButton;
  TStripButton* closeButton;

  // Stand-ins for tests: the folder dialog (true and the folder on OK), the colour dialog, the
  // opener of the destination folder and the run's questions.
  std::function<bool(QString&)> FolderPrompt;
  std::function<bool(QColor&)> ColorPrompt;
  std::function<void(const QString&)> OpenFolder;
  std::unique_ptr<TRunPrompts> Prompts;

  void SetStartState();
  // The folder choice and the format that "Setup.ini" keeps.
  void ShowStoredSettings();
  // The progress back at its start, the quality and the format's group shown, no run going.
  void ResetProgress();
  void BackgroundPressed();
  void OriginalFolderClicked();
  void ToFolderClicked();
  void FolderEditClicked();
  void BrowseForFolder();
  void FormatChanged();
  void QualityChanged();
  void DelayPresetChosen();
  void ChooseIconColor();
  void StartClicked();
  void CloseClicked();

  void RunExtraction();
  // The options of the groups, as the run's save table reads them.
  TSaveOptions SaveOptions() const;
  QColor IconColor() const { return iconColor_; }
  // The result of the last run.
  const TRunResult& LastRun() const { return lastRun_; }
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's steps.
  void MakeFolderAndFormat();
  void MakeJpegGroup();
  void MakeBmpGroup();
  void MakeTgaGroup();
  void MakeGifGroup();
  void MakeTifGroup();
  void MakeIcoGroup();
  void MakeProgressAndButtons();
  void SetStandIns();
  QGroupBox* GroupOf(int index) const;
  void ShowFolderChoice(bool toFolder);
  void ShowSelectedGroup();
  std::string SettingsPath() const;

  QColor iconColor_ = Qt::white;
  TRunResult lastRun_;
};

extern TOutputDialog* OutputDialog;
