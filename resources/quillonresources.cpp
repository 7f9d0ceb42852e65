#include "quillonresources.h"

#include <QtCore/qglobal.h>

void InitQuillonResources() {
  // The macro names the generated registration function of quillon.qrc; it
  // must be expanded outside any namespace.
  Q_INIT_RESOURCE(quillon);
}
