/*
 * Builds the capture's save dialog from "caption|pattern" pairs and shows it through Qt's
 * non-native save dialog, or through Prompt when that is set. Each pair becomes a Qt name filter
 * such as "TIFF Bitmap (TIF) (*.tif)". The filter the user picks is mapped back to the 1-based
 * FilterIndex, and its pattern supplies the extension of a name typed without one.
 */
#include "app/windows/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>

TSaveDialog::TSaveDialog()
    : Filter({"JPEG Bitmap (JPG)|*.jpg", "CompuServe Bitmap (GIF)|*.gif", "TIFF Bitmap (TIF)|*.tif",
              "PaintBrush (PCX)|*.pcx", "Portable Network Graphics (PNG)|*.png",
              "Windows Bitmap (BMP)|*.bmp", "OS/2 Bitmap (BMP)|*.bmp", "Targa Bitmap (TGA)|*.tga",
              "Portable PixMap (PXM)|*.pxm", "Portable PixMap (PPM)|*.ppm",
              "Portable GreyMap (PGM)|*.pgm", "Portable Bitmap (PBM)|*.pbm", "JPEG2000 (JP2)|*.jp2",
              "JPEG2000 Code Stream (J2K)|*.j2k", "Multipage PCX (DCX)|*.dcx"}) {}

QString WithFilterExtension(const QString& fileName, const QString& pattern) {
  // An empty name or one with any suffix is returned unchanged, so "shot.png" stays as it is even
  // when the filter is "*.tif"; "shot" with "*.tif" takes everything from the dot and becomes
  // "shot.tif".
  if (fileName.isEmpty() || !QFileInfo(fileName).suffix().isEmpty()) return fileName;
  return fileName + pattern.mid(pattern.indexOf('.'));
}

bool TSaveDialog::Execute(QWidget* owner) {
  if (Prompt) return Prompt(*this);
  QStringList filters;
  for (const QString& entry : Filter) {
    const QStringList parts = entry.split('|');
    filters << parts[0] + " (" + parts[1] + ")";
  }
  QFileDialog dialog(owner, "Save", InitialDir);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters(filters);
  // FilterIndex counts from 1, so the default 3 selects the third entry.
  dialog.selectNameFilter(filters.value(FilterIndex - 1));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // The Qt filter list and Filter share one order, so the chosen filter's position, plus one, is
  // its FilterIndex.
  FilterIndex = filters.indexOf(dialog.selectedNameFilter()) + 1;
  const QString pattern = Filter.value(FilterIndex - 1).section('|', 1);
  FileName = WithFilterExtension(dialog.selectedFiles().first(), pattern);
  return true;
}
