// The main window on a private machine, with its companion windows, as the program creates them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "controlpanel/dialogs/FilterInfo.h"
#include "controlpanel/dialogs/InfoDialog.h"
#include "controlpanel/dialogs/PleaseWait.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "controlpanel/window/QV11U.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QVPWStuf.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/testing/TempRoot.h"

namespace morvane::testing {

// The modules the windows read, started on the private machine, with the program folder
// /opt/morvane/ and an empty hosts file.
inline void StartPrivateMachine(const platform::testing::TempRoot& root) {
  StartQVPWStuf();
  StartSettingsKey();
  InitFolders();
  AppDir.Set(root.Path() + "opt/morvane/");
  root.WriteFile("opt/morvane/.keep", "");
  root.WriteFile("etc/hosts", "");
}

class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override { StartPrivateMachine(root_); }
  void TearDown() override {
    SetMainWindow(nullptr);
    form_.reset();
  }
  TForm1& Form() {
    if (!form_) {
      form_ = std::make_unique<TForm1>(&filterInfo_, &infoDialog_, &pleaseWait_);
      SetMainWindow(form_.get());
    }
    return *form_;
  }
  static void Store(const std::string& name, const Variant& value) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, value);
  }
  static Variant Stored(const std::string& name, const Variant& fallback = Variant("<none>")) {
    return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, fallback);
  }

  platform::testing::TempRoot root_;
  TFilterInfoFrm filterInfo_;
  TInfoDlg infoDialog_;
  TPleaseWait pleaseWait_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace morvane::testing
