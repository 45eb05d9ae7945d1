#include "installer/Toolkit.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <QSettings>

#include "platform/os/SpecialFolders.h"

void KeepToolkitOutOfOtherHomes(const std::string& ownHome) {
  if (geteuid() != 0) return;
  QString config = QString::fromStdString((ownHome.empty() ? "/root" : ownHome) + "/.config");
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, config);
  // Else root opens the cache files there for writing, through whatever links the user put.
  if (os::JudgeHome().kind != os::THomeOwner::TKind::Own) FcConfigEnableHome(FcFalse);
}
