#include "controlpanel/widgets/IPv4Edit.h"

#include <QDialog>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "controlpanel/widgets/MessageDlgCentered.h"

namespace morvane {
namespace {

const QString kOctet = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";

}  // namespace

TIPv4Edit::TIPv4Edit(QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText("0.0.0.0");
  // Digits and dots are taken as typed: dropping a key that would spoil the address turns
  // "300.1.2.3" or "1.2.3.4.5" into another valid one. The text is judged where it is used.
  setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), this));
}

bool TIPv4Edit::IsWholeAddress(const QString& Text) {
  static const QRegularExpression address(QString("^(%1\\.){3}%1$").arg(kOctet));
  return address.match(Text).hasMatch();
}

QString TIPv4Edit::Address() const {
  return text().isEmpty() ? "0.0.0.0" : text();
}

void TIPv4Edit::SetAddress(const QString& Address) {
  setText(IsWholeAddress(Address) && Address != "0.0.0.0" ? Address : QString());
}

bool TIPv4Edit::Complete() const {
  return text().isEmpty() || IsWholeAddress(text());
}

void AcceptWhenComplete(QDialog* Dialog, const TIPv4Edit* Field) {
  if (Field->Complete()) {
    Dialog->accept();
  } else {
    MessageDlgCentered("Please enter a valid IP address.", TMsgDlgType::mtError, mbOK);
  }
}

}  // namespace morvane
