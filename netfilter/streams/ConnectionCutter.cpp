#include "netfilter/streams/ConnectionCutter.h"

namespace netfilter {
namespace {

// Until the protocol cutters exist every byte goes on unchanged.
class PassThrough final : public ConnectionCutter {
 public:
  explicit PassThrough(CutterOutput& output) : output_(output) {}
  void FromProgram(std::string_view bytes) override { output_.ToServer(bytes); }
  void FromServer(std::string_view bytes) override { output_.ToProgram(bytes); }
  void ProgramEnded() override {}
  void ServerEnded() override {}

 private:
  CutterOutput& output_;
};

}  // namespace

std::unique_ptr<ConnectionCutter> MakeConnectionCutter(talvolib::EndpointId,
                                                       const std::vector<int>&,
                                                       CutterOutput& output) {
  return std::make_unique<PassThrough>(output);
}

}  // namespace netfilter
