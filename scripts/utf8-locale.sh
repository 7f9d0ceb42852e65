# Sourced by the scripts that build, test and run Quillon: where the
# locale's character set is not UTF-8 (a fresh machine with no LANG runs in
# the C locale, whose character set is ASCII; or a LANG whose locale is not
# installed), they use C.UTF-8, which glibc has built in. Without it Wine
# cannot make files whose names hold Chinese characters (the Windows tests
# make such folders), and tools print such names as question marks.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi
