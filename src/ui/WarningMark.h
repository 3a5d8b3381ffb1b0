#pragma once

#include <QLabel>

// A small label that shows a warning symbol beside a warning. A class of its own so that the
// accessible interfaces can tell it apart from Qt's labels (Accessible::SetRole).
class WarningMark : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};
