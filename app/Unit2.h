// The output dialog: destination folder, picture format and its options, the progress gauge and
// Start. Start runs the extraction (ExtractionRun) and writes "Setup.ini".
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "app/ExtractionRun.h"
#include "app/SaveTable.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class TImage;
class TKivButton;
namespace ui {
class TSkinComboBox;
class TSkinGauge;
class TSkinTrackBar;
}  // namespace ui

// Unit-level state: a run is in progress; Start and close during it only ask for a cancel.
extern TRunFlags RunFlags;

class TRUN_FORM : public QDialog {
  Q_OBJECT

 public:
  explicit TRUN_FORM(QWidget* owner = nullptr);
  ~TRUN_FORM() override;

  TImage* Image1;
  QLabel* Label1;
  QRadioButton* RadioButton1;  // Original Image Folder
  QRadioButton* RadioButton2;  // To Folder
  QLineEdit* Edit1;
  TKivButton* openfolderbutton;
  QLabel* Label2;
  QLabel* Label3;
  ui::TSkinComboBox* ComboBox1;  // the format list
  QGroupBox* jpeg_setup;
  QLabel* Label8;
  ui::TSkinTrackBar* jpeg_quality;
  QGroupBox* bmp_setup;
  QRadioButton* bmp_bw;
  QRadioButton* bmp_bw1;
  QRadioButton* bmp_16;
  QRadioButton* bmp_256;
  QRadioButton* bmp_24;
  QGroupBox* tga_setup;
  QRadioButton* tga_bw;
  QRadioButton* tga_256;
  QRadioButton* tga_24;
  QCheckBox* tga_comession;
  QGroupBox* gif_setup;
  ui::TSkinComboBox* ani_delay1;
  QLineEdit* ani_delay;
  ui::TSkinComboBox* ComboBox2;  // animated GIF quality
  QCheckBox* DitherColor;
  QGroupBox* TIF_SETUP;
  QComboBox* TIF_COMBOBOX1;
  QRadioButton* TIF_BW;
  QRadioButton* TIF_256;
  QRadioButton* TIF_24;
  QGroupBox* ICO_SETUP;
  QCheckBox* ico_tc;
  QFrame* ico_c;
  QRadioButton* ico_size_16;
  QRadioButton* ico_size_32;
  QRadioButton* ico_size_64;
  QRadioButton* ico_16;
  QRadioButton* ico_256;
  QRadioButton* ico_32;
  QLabel* Label4;
  ui::TSkinGauge* Gauge1;
  QLabel* Label13;
  QLabel* Label15;
  QLabel* Label16;
  TKivButton* KivButton1;  // Start
  TKivButton* KivButton2;  // close

  // Stand-ins for tests: the folder dialog (true and the folder on OK), the colour dialog, the
  // opener of the destination folder and the run's questions.
  std::function<bool(QString&)> FolderPrompt;
  std::function<bool(QColor&)> ColorPrompt;
  std::function<void(const QString&)> OpenFolder;
  std::unique_ptr<TRunPrompts> Prompts;

  void FormCreate();
  void FormShow();
  void FormActivate();
  void Image1MouseDown();
  void RadioButton1Click();
  void RadioButton2Click();
  void Edit1Click();
  void openfolderbuttonClick();
  void ComboBox1Change();
  void jpeg_qualityChange();
  void ani_delay1Select();
  void ico_cMouseDown();
  void KivButton1Click();
  void KivButton2Click();

  void RunExtraction();
  // The options of the groups, as the run's save table reads them.
  TSaveOptions SaveOptions() const;
  QColor IconColor() const { return iconColor_; }
  // The result of the last run.
  const TRunResult& LastRun() const { return lastRun_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QGroupBox* GroupOf(int index) const;
  void ShowFolderChoice(bool toFolder);
  void ShowSelectedGroup();
  std::string SettingsPath() const;

  QColor iconColor_ = Qt::white;
  TRunResult lastRun_;
};

extern TRUN_FORM* RUN_FORM;
