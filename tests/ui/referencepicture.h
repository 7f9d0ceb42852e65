#pragma once

// Compares a screenshot with the reference picture kept in the repository
// (tests/ui/reference/NAME.png). Small differences (anti-aliasing, a font
// hinted a little differently) pass; a moved, recoloured or missing part
// fails. The screenshot is always written beside the test program, so a
// deliberate change is taken over by copying it into the reference folder.

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

struct PictureDifference {
  bool referenceFound = false;
  bool sameSize = false;
  double changedShare = 1.0;  // share of compared pixels that differ clearly
};

inline PictureDifference CompareWithReference(const QImage& picture, const QString& name,
                                              const std::vector<QRect>& ignored = {}) {
  const QImage actual = picture.convertToFormat(QImage::Format_ARGB32);
  actual.save(QCoreApplication::applicationDirPath() + "/" + name + ".png");
  PictureDifference result;
  const QString path = QString(QUILLON_UI_REFERENCE_DIR) + "/" + name + ".png";
  QImage reference;
  if (!QFile::exists(path) || !reference.load(path)) return result;
  result.referenceFound = true;
  reference = reference.convertToFormat(QImage::Format_ARGB32);
  if (reference.size() != actual.size()) return result;
  result.sameSize = true;
  constexpr int kClearDifference = 64;  // per channel, of 255
  long compared = 0;
  long changed = 0;
  for (int y = 0; y < actual.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    const auto* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      bool skip = false;
      for (const QRect& rect : ignored) skip = skip || rect.contains(x, y);
      if (skip) continue;
      ++compared;
      const int difference = std::max({std::abs(qRed(a[x]) - qRed(r[x])),
                                       std::abs(qGreen(a[x]) - qGreen(r[x])),
                                       std::abs(qBlue(a[x]) - qBlue(r[x])),
                                       std::abs(qAlpha(a[x]) - qAlpha(r[x]))});
      if (difference > kClearDifference) ++changed;
    }
  }
  result.changedShare = compared ? double(changed) / compared : 0.0;
  return result;
}

// The share of clearly changed pixels above which a screenshot fails.
constexpr double kLargeChange = 0.02;

#define EXPECT_LOOKS_LIKE_REFERENCE(picture, name, ...)                                       \
  do {                                                                                        \
    const PictureDifference difference_ = CompareWithReference(picture, name, ##__VA_ARGS__); \
    EXPECT_TRUE(difference_.referenceFound) << "no reference picture for " << name;          \
    EXPECT_TRUE(difference_.sameSize) << name << " changed size";                             \
    EXPECT_LT(difference_.changedShare, kLargeChange) << name << " looks different";          \
  } while (0)
