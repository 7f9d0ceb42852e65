#!/usr/bin/env bash
# Brings the English translation up to the sources' texts: lupdate (Debian:
# qttools5-dev-tools) adds the new tr() texts of src/ as unfinished entries
# and drops the ones gone; fill them in (linguist, or by hand), keeping the
# English as short as the Chinese where it stands in a widget. The build
# compiles the file into the resources; test_translations fails while an
# entry is unfinished or a text of the sources is missing.
#   update-translations.sh [TS]   (default resources/translations/quillon_en.ts)
set -euo pipefail
cd "$(dirname "$0")/.."
ts=${1:-resources/translations/quillon_en.ts}
lupdate -silent -no-obsolete -locations none -source-language zh_CN -target-language en \
  src/ui src/app src/main.cpp -ts "$ts"
