#pragma once

#include <QStyledItemDelegate>

// The page list of the settings dialog: each entry is 40 pixels high and
// shows its name left-aligned, a fifth of the row's width plus 10 pixels in
// from its left edge; the selected entry gets the pages' light grey, so that
// it joins the page beside it. GUI thread only.
class SettingsDlgItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit SettingsDlgItemDelegate(QObject* parent);
  ~SettingsDlgItemDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // The base size with the height set to 40.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
