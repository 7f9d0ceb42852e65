#include "quillonresources.h"

#include <QtCore/qglobal.h>

void InitQuillonResources() {
  // Each macro names the generated registration function of a resource
  // file (quillon.qrc, the translations); it must be expanded outside any
  // namespace.
  Q_INIT_RESOURCE(quillon);
  Q_INIT_RESOURCE(translations);
}
