// An IPv4 address field: digits and dots, kept as typed, and an empty field reads as "0.0.0.0",
// as the address control of the dialogs shows it. What is no address (a number over 255, a fifth
// number) stays as typed for the dialog's OK to refuse.
#pragma once

#include <QLineEdit>
#include <QString>

class QDialog;

namespace morvane {

class TIPv4Edit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TIPv4Edit(QWidget* parent = nullptr);

  // The address as shown: "0.0.0.0" while empty.
  QString Address() const;
  // A text that is no whole dotted address empties the field.
  void SetAddress(const QString& Address);
  // Empty, or a whole dotted address.
  bool Complete() const;

  static bool IsWholeAddress(const QString& Text);
};

// The OK of a dialog with an address field: accepts the dialog when the field is Complete,
// otherwise says that the address is not valid and leaves the dialog open.
void AcceptWhenComplete(QDialog* Dialog, const TIPv4Edit* Field);

}  // namespace morvane
