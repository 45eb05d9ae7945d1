// The effects panel: a borderless strip of twelve effect buttons that slides out from under the
// main window's right edge, stays docked to it while either window moves, and slides back in
// when an effect is chosen or the panel is closed.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <vector>

class TForm1;
class TImage;
class TKivButton;

// While set, moving either window moves the other.
extern bool PanelDocked;

class TForm3 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm3(TForm1& main);

  TImage* Image1;  // background; a press drags the panel
  // The effect buttons by tag: KivButton1, 2, 3, then 5 to 13.
  TKivButton* KivButton1;
  TKivButton* KivButton2;
  TKivButton* KivButton3;
  TKivButton* KivButton4;  // close
  TKivButton* KivButton5;
  TKivButton* KivButton6;
  TKivButton* KivButton7;
  TKivButton* KivButton8;
  TKivButton* KivButton9;
  TKivButton* KivButton10;
  TKivButton* KivButton11;
  TKivButton* KivButton12;
  TKivButton* KivButton13;
  // The effects' 32 x 32 icons by tag, which the main window's effect picture shows.
  std::vector<QImage> ImageList1;

  // The twelve effect buttons in tag order.
  std::array<TKivButton*, 12> EffectButtons() const;

  void FormCreate();
  void FormShow();
  void SlideOut();
  void SlideIn();
  void KivButton1Click(TKivButton* sender);
  void KivButton4Click();
  void FormClose();
  void Image1MouseDown();
  void WMMove();
  // The main window moved: the docked panel follows at two pixels inside its right edge.
  void MainWindowMoved();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // Shows only the part of the panel right of column c.
  void ShowFrom(int c);

  TForm1& main_;
};

extern TForm3* Form3;

// An effect's icon: a colour sample with the effect applied, 32 x 32.
QImage EffectIcon(int tag);
