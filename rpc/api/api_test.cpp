/*
 * Pins the wire format and registered schema of the decompression service's messages. Each test
 * writes raw protobuf bytes by hand and compares them with what the generated classes serialise,
 * or parses them back. The last test reads the descriptor pool, tying the hand-written client's
 * method paths, nested message order and packed encodings to api.proto.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "rpc/api/service_client.h"

namespace kestrane::api {
namespace {

// Builds a byte string from small ints, so expected wire bytes can be written as hex.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

TEST(ApiSchema, QualitiesRequestNegativeLevelAndZeroPoints) {
  FetchQualitiesXPairMessage_Request req;
  // Tag 0x18 is field 3 as a varint. An int32 of -1 is written as a ten-byte varint ending in
  // 0x01. Each default point is tag 0x22 (field 4, length-delimited) with length 0.
  req.set_compression_level(-1);
  req.add_points();
  req.add_points();
  EXPECT_EQ(req.SerializeAsString(),
            Bytes({0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x22, 0x00,
                   0x22, 0x00}));
}

TEST(ApiSchema, QualitiesRequestFieldsInNumberOrder) {
  FetchQualitiesXPairMessage_Request req;
  req.set_challenge(std::string(32, '\x01'));
  req.set_plot_id(std::string(32, '\x02'));
  auto* p = req.add_points();
  p->set_hi(1);
  p->set_lo(2);
  req.add_points();
  // Tags 0x0a and 0x12 are fields 1 and 2, each with length 0x20 (32). The first point is field 4
  // of length 4, holding hi (0x08, field 1) = 1 and lo (0x10, field 2) = 2. The second point is
  // empty.
  std::string want = Bytes({0x0a, 0x20}) + std::string(32, '\x01') + Bytes({0x12, 0x20}) +
                     std::string(32, '\x02') + Bytes({0x22, 0x04, 0x08, 0x01, 0x10, 0x02, 0x22, 0x00});
  EXPECT_EQ(req.SerializeAsString(), want);  // level 0 is not written

  FetchQualitiesXPairMessage_Request back;
  ASSERT_TRUE(back.ParseFromString(want));
  EXPECT_EQ(back.compression_level(), 0);
  ASSERT_EQ(back.points_size(), 2);
  // An empty point parses back with its fields at zero.
  EXPECT_EQ(back.points(1).hi(), 0u);
}

TEST(ApiSchema, ProofRequestPackedValues) {
  FetchProofForChallengeMessage_Request req;
  req.set_compression_level(9);
  req.add_compressed_proof(1);
  req.add_compressed_proof(300);
  // Level 9 is field 2 (0x10 0x09). The proof values are packed field 3 (tag 0x1a) of length 3:
  // the value 1 takes one byte, and 300 is the varint 0xac 0x02.
  EXPECT_EQ(req.SerializeAsString(), Bytes({0x10, 0x09, 0x1a, 0x03, 0x01, 0xac, 0x02}));
}

TEST(ApiSchema, QualitiesReplyDecodes) {
  FetchQualitiesXPairMessage_Reply reply;
  // The fields arrive out of number order, with result (field 3) first, and still decode: field 1
  // gives x1 = 10 and field 2 gives x2 = 20.
  ASSERT_TRUE(reply.ParseFromString(Bytes({0x18, 0x03, 0x08, 0x0a, 0x10, 0x14})));
  EXPECT_EQ(reply.x1(), 10u);
  EXPECT_EQ(reply.x2(), 20u);
  EXPECT_EQ(reply.result(), 3);
}

TEST(ApiSchema, ProofReplyKeepsUnknownFieldAndAcceptsUnpacked) {
  // full_proof unpacked (0x08) and packed (0x0a), an unknown field 2, result -1.
  std::string wire = Bytes({0x08, 0x05, 0x0a, 0x02, 0x06, 0x07, 0x10, 0x2a, 0x18, 0xff, 0xff,
                            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
  FetchProofForChallengeMessage_Reply reply;
  ASSERT_TRUE(reply.ParseFromString(wire));
  EXPECT_EQ(std::vector<uint64_t>(reply.full_proof().begin(), reply.full_proof().end()),
            (std::vector<uint64_t>{5, 6, 7}));
  EXPECT_EQ(reply.result(), -1);
  // Field 2 has no place in the reply's schema, so the parser keeps it in the unknown-field set
  // instead of dropping it.
  const auto& unknown = reply.GetReflection()->GetUnknownFields(reply);
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), 2);
  EXPECT_EQ(unknown.field(0).varint(), 42u);
  // Re-encoding writes the kept field back.
  EXPECT_NE(reply.SerializeAsString().find(Bytes({0x10, 0x2a})), std::string::npos);

  // A reply with no full_proof entries parses to an empty list, with only result (field 3) set.
  FetchProofForChallengeMessage_Reply empty;
  ASSERT_TRUE(empty.ParseFromString(Bytes({0x18, 0x01})));
  EXPECT_EQ(empty.full_proof_size(), 0);
  EXPECT_EQ(empty.result(), 1);
}

TEST(ApiSchema, DescriptorRegistration) {
  // Looks the schema up in the generated pool by the file name it is registered under.
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName("api/api.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "service");
  EXPECT_EQ(file->dependency_count(), 0);
  ASSERT_EQ(file->message_type_count(), 2);
  EXPECT_EQ(file->message_type(0)->full_name(), "service.FetchQualitiesXPairMessage");
  EXPECT_EQ(file->message_type(0)->field_count(), 0);
  // The outer message has no fields of its own. The test fixes the declaration order of its nested
  // types: GRLinePoint, then Request, then Reply.
  EXPECT_EQ(file->message_type(0)->nested_type(0)->name(), "GRLinePoint");
  EXPECT_EQ(file->message_type(0)->nested_type(1)->name(), "Request");
  EXPECT_EQ(file->message_type(0)->nested_type(2)->name(), "Reply");
  EXPECT_EQ(file->message_type(1)->full_name(), "service.FetchProofForChallengeMessage");
  const auto* proofReply = file->message_type(1)->nested_type(1);
  // Field 2 is absent from the proof reply's schema, which is why the earlier test finds it among
  // the unknown fields.
  EXPECT_EQ(proofReply->FindFieldByNumber(2), nullptr);
  EXPECT_TRUE(file->message_type(1)->nested_type(0)->FindFieldByName("compressed_proof")->is_packed());

  ASSERT_EQ(file->service_count(), 1);
  const auto* svc = file->service(0);
  EXPECT_EQ(svc->full_name(), "service.Service");
  ASSERT_EQ(svc->method_count(), 2);
  // The client's fixed path strings must equal /package.Service/Method as registered, so a renamed
  // service or method fails here rather than at call time.
  EXPECT_EQ("/" + svc->full_name() + "/" + svc->method(0)->name(), kFetchQualitiesXPairPath);
  EXPECT_EQ("/" + svc->full_name() + "/" + svc->method(1)->name(), kFetchProofForChallengePath);
  // Both methods are plain unary, matching the client's blocking unary calls.
  EXPECT_FALSE(svc->method(0)->client_streaming() || svc->method(0)->server_streaming());
  EXPECT_EQ(svc->method(1)->input_type()->full_name(), "service.FetchProofForChallengeMessage.Request");
}

}  // namespace
}  // namespace kestrane::api
