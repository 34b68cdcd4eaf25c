/*
 * Checks that the ground-truth text survives a format and parse round trip and that bad lines are
 * reported, then runs a real server on a free port and drives both methods through a client stub:
 * a matching record, a miss, a proof lookup and a forced failure, finishing with the call counts.
 */
#include "testing/grpc/fake_decompressor.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace kestrane::testkit {
namespace {

// One record of each kind; the proof's compressed values are 0, 3, ..., 93 and its full values
// 1000 to 1063.
GroundTruth SampleTruth() {
  GroundTruth t;
  QualitiesTruth q;
  q.plotId = std::string(32, '\x5a');
  q.level = 3;
  q.hi0 = 1;
  q.lo0 = 2;
  q.xa = 7;  // smaller first: the server still answers the larger as x1
  q.xb = 900;
  t.qualities.push_back(q);
  ProofTruth p;
  p.plotId = std::string(32, '\x5a');
  p.level = 9;
  for (uint64_t i = 0; i < 32; ++i) p.compressed.push_back(i * 3);
  for (uint64_t i = 0; i < 64; ++i) p.full.push_back(1000 + i);
  t.proofs.push_back(p);
  return t;
}

TEST(GroundTruthFile, RoundTripAndBadLines) {
  std::string error;
  // The comment and blank line in front check that both are skipped.
  auto parsed = ParseGroundTruth("# truth\n\n" + FormatGroundTruth(SampleTruth()), &error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(parsed->qualities.size(), 1u);
  EXPECT_EQ(parsed->qualities[0].plotId, std::string(32, '\x5a'));
  EXPECT_EQ(parsed->qualities[0].xb, 900u);
  ASSERT_EQ(parsed->proofs.size(), 1u);
  EXPECT_EQ(parsed->proofs[0].full.back(), 1063u);

  const std::string id(64, 'a');
  for (const std::string& bad : {"qualities " + id + " 3 1 2 0 0 7",             // a field short
                                "qualities " + id.substr(2) + " 3 1 2 0 0 7 9",  // short id
                                "qualities " + id + " 300 1 2 0 0 7 9",          // level out of range
                                "qualities " + id + " 3 1 2 0 0 -7 9",           // negative
                                "proof " + id + " 9 1 2 3",                      // too few values
                                std::string("pairs 1 2")}) {
    // Cleared so each check proves this line set the error.
    error.clear();
    EXPECT_FALSE(ParseGroundTruth(bad + "\n", &error)) << bad;
    EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
  }
}

TEST(FakeDecompressor, AnswersFromGroundTruth) {
  TempDir dir;
  const std::string path = dir.Write("truth.txt", FormatGroundTruth(SampleTruth()));
  FakeDecompressor server("T");
  std::string error;
  ASSERT_TRUE(server.LoadGroundTruth(path, &error)) << error;
  ASSERT_TRUE(server.Start());
  auto stub = api::NewServiceClient(grpc::CreateChannel(server.Address(), grpc::InsecureChannelCredentials()));

  api::FetchQualitiesXPairMessage_Request q;
  q.set_plot_id(std::string(32, '\x5a'));
  q.set_compression_level(3);
  auto* lp = q.add_points();
  lp->set_hi(1);
  lp->set_lo(2);
  // An empty second point reads as 0 0, matching the record's unset hi1 and lo1.
  q.add_points();
  api::FetchQualitiesXPairMessage_Reply qr;
  grpc::ClientContext c1;
  ASSERT_TRUE(stub->FetchQualitiesXPair(&c1, q, &qr).ok());
  EXPECT_EQ(qr.result(), 1);
  EXPECT_EQ(qr.x1(), 900u);
  EXPECT_EQ(qr.x2(), 7u);

  // A miss still returns an OK status, only with result 0.
  q.set_compression_level(4);  // no such record
  grpc::ClientContext c2;
  ASSERT_TRUE(stub->FetchQualitiesXPair(&c2, q, &qr).ok());
  EXPECT_EQ(qr.result(), 0);

  api::FetchProofForChallengeMessage_Request p;
  p.set_plot_id(std::string(32, '\x5a'));
  p.set_compression_level(9);
  for (uint64_t i = 0; i < 32; ++i) p.add_compressed_proof(i * 3);
  api::FetchProofForChallengeMessage_Reply pr;
  grpc::ClientContext c3;
  ASSERT_TRUE(stub->FetchProofForChallenge(&c3, p, &pr).ok());
  EXPECT_EQ(pr.result(), 1);
  ASSERT_EQ(pr.full_proof_size(), 64);
  EXPECT_EQ(pr.full_proof(0), 1000u);

  // From here every call fails after its zero delay, before any lookup.
  server.FailWith(grpc::StatusCode::UNAVAILABLE, "gone");
  grpc::ClientContext c4;
  grpc::Status st = stub->FetchProofForChallenge(&c4, p, &pr);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(st.error_message(), "gone");
  // Two proof calls are counted, the failed one included, because requests are logged before the
  // failure is applied.
  EXPECT_EQ(server.QualitiesCalls(), 2u);
  EXPECT_EQ(server.ProofCalls(), 2u);
  EXPECT_EQ(server.ProofRequests().at(0).compressed_proof_size(), 32);
}

}  // namespace
}  // namespace kestrane::testkit
