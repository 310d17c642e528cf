#include "foundation/BvDomCheck.h"

#include "foundation/RegFun.h"

namespace morvane {

TBvDomValues BvDomValues;

void StartBvDomCheck() {
  TBvDomValues values;
  values.Host =
      ReadRegVariant(HKEY_LOCAL_MACHINE, BvDomKey, "RVHost", Variant("127.0.0.1")).AsString();
  WriteRegVariant(HKEY_LOCAL_MACHINE, BvDomKey, "DOMHost", Variant(values.Host));
  values.ReceiveTimeout =
      ReadPlainSetting(HKEY_LOCAL_MACHINE, BvDomKey, "DOMReceiveTimeout", Variant(1000))
          .AsInteger();
  values.Port =
      ReadPlainSetting(HKEY_LOCAL_MACHINE, BvDomKey, "DOMPort", Variant(6650)).AsInteger();
  BvDomValues = values;
}

}  // namespace morvane
