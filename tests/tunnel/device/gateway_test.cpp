// The gateway socket against a UDP socket of ours on the loopback address.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "gateway/gateway_socket.h"
#include "udp_peer.h"

namespace pellix::gateway {
namespace {

using namespace std::chrono_literals;

using Server = UdpPeer;

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(GatewaySocket, CountsDatagramsBothWays) {
  Server server;
  GatewaySocket gw(net::IpAddress::v4(127, 0, 0, 1), server.port);
  EXPECT_EQ(gw.remote(), "127.0.0.1:" + std::to_string(server.port));
  std::string endpoint;
  EXPECT_FALSE(gw.parseEndpoint(gw.remote(), endpoint));
  EXPECT_EQ(endpoint, gw.remote());
  EXPECT_TRUE(gw.parseEndpoint("127.0.0.1:1", endpoint));

  awg::Bind::Receive receive;
  std::uint16_t port = 0;
  ASSERT_FALSE(gw.open(receive, port));
  EXPECT_NE(port, 0);
  awg::Bind::Receive second;
  EXPECT_EQ(gw.open(second, port), awg::BindError::alreadyOpen);

  std::string hello = "hello";
  ASSERT_FALSE(gw.send({bytes(hello)}, gw.remote()));
  EXPECT_EQ(server.echoOne(), "hello");
  std::uint8_t buf[64];
  std::size_t size = 0;
  std::string from;
  ASSERT_FALSE(receive(buf, size, from));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), "hello");
  EXPECT_EQ(from, gw.remote());
  EXPECT_EQ(gw.sent(), 1u);
  EXPECT_EQ(gw.received(), 1u);
  EXPECT_TRUE(gw.sentBatch());
  EXPECT_EQ(gw.issue(), "");

  // Another destination is refused without counting.
  EXPECT_TRUE(gw.send({bytes(hello)}, "127.0.0.1:9"));
  EXPECT_EQ(gw.sent(), 1u);

  // Close wakes a blocked receive with the closed error, which records no issue.
  std::error_code blocked;
  std::thread t([&] { blocked = receive(buf, size, from); });
  std::this_thread::sleep_for(100ms);
  gw.close();
  t.join();
  EXPECT_TRUE(awg::isClosedError(blocked));
  EXPECT_TRUE(gw.send({bytes(hello)}, gw.remote()));
  EXPECT_EQ(gw.issue(), "");
}

TEST(GatewaySocket, FirstIssueSticks) {
  std::uint16_t closedPort;
  {
    Server s;
    closedPort = s.port;
  }
  GatewaySocket gw(net::IpAddress::v4(127, 0, 0, 1), closedPort);
  awg::Bind::Receive receive;
  std::uint16_t port;
  ASSERT_FALSE(gw.open(receive, port));
  std::string big(70000, 'x');
  EXPECT_TRUE(gw.send({bytes(big)}, gw.remote()));
  EXPECT_EQ(gw.issue(), "size");
  EXPECT_FALSE(gw.sentBatch());
  // Nobody listens: the port-unreachable comes back as "refused", but "size" was first.
  std::string small = "x";
  (void)gw.send({bytes(small)}, gw.remote());
  if (!unreachableReported()) GTEST_SKIP() << "this system drops a port-unreachable for a connected socket";
  std::uint8_t buf[16];
  std::size_t size;
  std::string from;
  auto ec = receive(buf, size, from);
  EXPECT_EQ(issueWord(ec), "refused");
  EXPECT_EQ(gw.issue(), "size");
}

TEST(GatewaySocket, IssueWords) {
  for (auto c : issueCases()) EXPECT_EQ(issueWord({c.err, std::system_category()}), c.word) << c.err;
}

}  // namespace
}  // namespace pellix::gateway
