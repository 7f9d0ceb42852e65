#include "app/parentconsole.h"

void UseParentConsole() {}
