/*
 * Keeps fixed UTF-8 texts as literals and returns views of them, so nothing is allocated and the
 * views stay valid for the whole run. The language tag is compared exactly, and chatLang reads the
 * two marker strings to tell the Chinese forms apart.
 */
#include "lemonade/adapter/guidance.h"

namespace lemonade {

std::string_view toolFreeGuidance(std::string_view lang) {
  if (lang == "ja") {
    return "このご質問にはツールまたはインターネット接続が必要ですが、現在はチャット専用モードです。Tolvane Nimbo Drovet →「設定 (Settings)」を開き、「アシスタントモード (Assistant mode)」を「フルエージェント (Full agent)」に切り替え、「ウェブ検索 (Web search)」をオンにしてから、もう一度お尋ねください。";
  }
  if (lang == "ko") {
    return "이 질문에는 도구 또는 인터넷 연결이 필요하지만 현재 채팅 전용 모드입니다. Tolvane Nimbo Drovet →「설정 (Settings)」을 열고 '어시스턴트 모드 (Assistant mode)'를 '풀 에이전트 (Full agent)'로 전환한 다음 '웹 검색 (Web search)'을 켠 후 다시 질문해 주세요.";
  }
  if (lang == "zh-Hans") {
    return "这个问题需要用到工具或联网，但目前是纯聊天模式。请打开 Tolvane Nimbo Drovet →\"设置 (Settings)\"，将\"助手模式 (Assistant mode)\"切换为\"完整代理 (Full agent)\"，并开启\"网页搜索 (Web search)\"，然后再问一次。";
  }
  if (lang == "zh-Hant") {
    return "這個問題需要用到工具或上網，但目前是純聊天模式。請開啟 Tolvane Nimbo Drovet →「設定 (Settings)」，將「助手模式 (Assistant mode)」切換為「完整代理 (Full agent)」，並開啟「網頁搜尋 (Web search)」，然後再問一次。";
  }
  // A bare "zh" or an empty tag ends here too, as only the exact tags above match.
  return "This needs tools or web access, but you're in chat-only mode. Open Tolvane Nimbo Drovet → Settings, switch \"Assistant mode\" to \"Full agent\" and turn on \"Web search\", then ask again.";
}

std::string_view simplifiedMarkers() {
  // Its characters take three bytes each, 198 in all; a change here needs its counterpart at the
  // same place in the other string.
  return "时间国这个问题几点开关网页设现实显务图来对会学习体么吗从当应该过动经说读写语错误让输进选还价单转换检测维护资讯湾气长门闻阅级东车马见";
}

std::string_view traditionalMarkers() {
  return "時間國這個問題幾點開關網頁設現實顯務圖來對會學習體麼嗎從當應該過動經說讀寫語錯誤讓輸進選還價單轉換檢測維護資訊灣氣長門聞閱級東車馬見";
}

}  // namespace lemonade
