#pragma once
// The Google sign-in button of the account setup screen, drawn by the
// program around its label: a light pill of 216 × 48 logical pixels with
// fully rounded ends, the label centred in dark text, and the whole button
// at 45 % opacity while it is disabled (the screen is busy). No brand
// picture is drawn.

#include <QPushButton>

namespace veltrano::setup {

class GoogleSignInButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr int kWidth = 216;
    static constexpr int kHeight = 48;
    static constexpr double kBusyOpacity = 0.45;

    explicit GoogleSignInButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace veltrano::setup
