// The about box: version, the maker's web page as a link, a close button.
#pragma once

#include <QDialog>

class QLabel;
class TImage;
class TKivButton;

class Tabout_form : public QDialog {
  Q_OBJECT

 public:
  explicit Tabout_form(QWidget* owner = nullptr);

  TImage* Image1;
  QLabel* Label6;  // version
  QLabel* Label4;
  QLabel* Label2;  // the web page, a link
  QLabel* Label1;
  TKivButton* KivButton2;  // close

  void FormCreate();
  void Image1MouseDown();
  void Label2Click();
  void KivButton2Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

extern Tabout_form* about_form;

// Opens the maker's web page, or tells the user on the caller to visit it by hand.
void VisitMakerPage(QWidget* caller);
