#include "filtersvc/web/BlockPage.h"

#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/state/LogLineText.h"
#include "filtersvc/web/HttpObjectText.h"
#include "foundation/QVFolderStuff.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"

namespace morvane {

std::string BlockPageTarget() {
  const TFilterStore::View inForce = FilterStore.Read();
  if (inForce.Settings().AllowGoodOnly) return "127.0.0.1";
  if (inForce.Settings().SafeSiteRedirect) return kSafeSiteHost;
  return BlockHost.Get();
}

std::string BlockPageText(std::string_view Target) {
  std::string page = "<html>\n\r<head>\n\r<meta HTTP-EQUIV=\"REFRESH\" content=\"0; url=http://";
  page.append(Target);
  page.append("\">\n\r</head>\n\r</html>");
  return page;
}

bool SendBlockPage(std::string_view BlockedAddress, talvolib::EndpointId Id) {
  const std::string page = BlockPageText(BlockPageTarget());
  talvolibp::PFObjectPtr answer = talvolibp::PFObject_create(talvolibp::kObjectHttpResponse, 3);
  talvolibp::PFStream* body = talvolibp::PFObject_getStream(answer.get(), kBodyStream);
  if (body == nullptr) return false;

  talvolibp::PFHeaderPtr header = talvolibp::PFHeader_create();
  talvolibp::PFHeader_addField(header.get(), "Content-Type", "text/html", -1);
  talvolibp::PFHeader_addField(header.get(), "Content-Length", std::to_string(page.size()), -1);
  // The address comes from the request: no line break of it may reach the answer's header.
  talvolibp::PFHeader_addField(header.get(), "Referer", OneLine(BlockedAddress), -1);
  talvolibp::PFHeader_addField(header.get(), "Connection", "close", -1);

  WriteStatusStream(answer.get(), "HTTP/1.1 200 OK");
  talvolibp::pfc_writeHeader(talvolibp::PFObject_getStream(answer.get(), kHeaderStream),
                             header.get());
  talvolibp::PFStream_write(body, page);
  return talvolibp::pfc_postObject(Id, answer.get());
}

}  // namespace morvane
