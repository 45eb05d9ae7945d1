// The capture's save dialog: the picture formats' filter list (TIFF preselected) on a
// non-native file dialog. The program asks before overwriting, so the dialog does not.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

struct TSaveDialog {
  TSaveDialog();
  QStringList Filter;   // "caption|pattern" pairs
  int FilterIndex = 3;  // counted from 1: "TIFF Bitmap (TIF)"
  QString InitialDir;   // the folder the dialog starts in
  QString FileName;
  // Stands in for the dialog (tests answer through it).
  std::function<bool(TSaveDialog&)> Prompt;
  bool Execute(QWidget* owner);
};

// A name typed without an extension takes the chosen entry's ("*.tif" gives ".tif").
QString WithFilterExtension(const QString& fileName, const QString& pattern);
