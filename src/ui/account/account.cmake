# The account screens: the sign-in flow of the main window and of the sign-in overlay, the
# profile refresh and sign-out, the overlay and the settings account row and sheet. Paths are
# relative to src/ui.
set(velliper_ui_account_sources
  account/AccountFlow.cpp account/AccountFlow.h
  account/AccountFlowCalls.cpp
  account/AccountFlowOperations.cpp
  account/AccountFlowPolicy.h
  account/MainWindowAccount.cpp account/MainWindowAccount.h
  account/SettingsAccountSection.cpp account/SettingsAccountSection.h)
set(velliper_ui_account_qml
  account/AccountActionButton.qml
  account/AccountCredentialRow.qml
  account/AccountTextButton.qml
  account/AccountTextField.qml
  account/LoginRequiredOverlay.qml
  account/SettingsAccountCard.qml
  account/SettingsAccountSheet.qml
  account/SignInIdentifierLabel.qml)
set(velliper_ui_account_deps velliper_account velliper_records)
