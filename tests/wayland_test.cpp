// The agent posting real input to a headless sway, watched by another client.
#include <gtest/gtest.h>

#include "agent_process.h"
#include "wayland_session.h"

namespace hidagent::testing {
namespace {

TEST(WaylandSmoke, Prints) {
  Compositor sway = startSway();
  ASSERT_GT(sway.pid, 0);
  AgentProcess observer = startWaylandObserver(sway);
  ASSERT_GT(observer.pid, 0);
  AgentProcess agent =
      startAgent({}, {"WAYLAND_DISPLAY=" + sway.socket, "DISPLAY", "XKB_DEFAULT_LAYOUT=de"});
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  ASSERT_TRUE(waitForDevices(observer));
  send(agent,
       "{\"type\":\"key\",\"code\":56,\"down\":true}\n{\"type\":\"key\",\"code\":6,\"down\":true}"
       "\n{\"type\":\"key\",\"code\":6,\"down\":false}\n"
       "{\"type\":\"text\",\"text\":\"zyA\\u00e4@\\u20ac\\ud83d\\ude00\\u4e2d\\n\\t\"}\n{\"type\":"
       "\"key\",\"code\":6,\"down\":true}\n{\"type\":\"key\",\"code\":61,\"down\":true}\n{\"type\":"
       "\"key\",\"code\":12,\"down\":true}\n"
       "{\"type\":\"pointer\",\"x\":100,\"y\":200,\"buttons\":1}\n{\"type\":\"pointer\",\"x\":"
       "150000,\"y\":-5,\"buttons\":0}\n{\"type\":\"wheel\",\"x\":-80,\"y\":120}\n");
  for (const std::string& line : collectLines(observer)) printf("%s\n", line.c_str());
  closeInput(agent);
  EXPECT_EQ(waitForExit(agent), 0);
  EXPECT_EQ(readError(agent), "");
  for (const std::string& line : collectLines(observer)) printf("after: %s\n", line.c_str());
  stopWaylandObserver(observer);
  stopCompositor(sway);
}

}  // namespace
}  // namespace hidagent::testing
