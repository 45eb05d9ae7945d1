// The about box: version, the maker's web page as a link, a close button.
#pragma once

#include <QDialog>

class QLabel;
class TImage;
class TStripButton;

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* owner = nullptr);

  TImage* background;
  QLabel* versionLabel;  // version
  QLabel* visitLabel;
  QLabel* webPageLink;  // the web page, a link
  QLabel* descriptionLabel;
  TStripButton* closeButton;

  void SetStartState();
  void BackgroundPressed();
  void WebPageClicked();
  void CloseClicked();
  void setVisible(bool visible) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

extern TAboutBox* AboutBox;

// Opens the maker's web page, or tells the user on the caller to visit it by hand.
void VisitMakerPage(QWidget* caller);
