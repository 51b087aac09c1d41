Host();
bool logUsable(const std::string& dir, const std::string& log, std::string& why,
               std::string& mend) override;
LockTaken takeLock(const std::string& path) override {
  LockTaken takeLock(const std::string& path) override;
  void releaseLock() override {
    void releaseLock() override;
    DATA HANDLE lockHandle = INVALID_HANDLE_VALUE;
    std::string absolutePath(const std::string& path) override {
      std::string absolutePath(const std::string& path) override;
      bool enterBoard(const std::string& dir, std::string& shown) override {
        bool enterBoard(const std::string& dir, std::string& shown) override;
        bool writeNewFile(const std::string& path, std::string_view bytes) override {
          bool writeNewFile(const std::string& path, std::string_view bytes) override;
          Appended appendLog(const std::string& path, std::string_view text) override {
            Appended appendLog(const std::string& path, std::string_view text) override;
            bool readFile(const std::string& path, std::string& bytes) override {
              bool readFile(const std::string& path, std::string& bytes) override;
              bool removeFile(const std::string& path) override {
                return DeleteFileA(path.c_str()) != 0;
              }
              bool removeFile(const std::string& path) override;
              std::vector<std::string> filesStartingWith(const std::string& dir,
                                                         const std::string& prefix) override;
              std::int64_t now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
              std::int64_t now() override;
              void sleepSeconds(unsigned seconds) override { Sleep(seconds * 1000U); }
              void sleepSeconds(unsigned seconds) override;
              int stopRequest() override {
                int stopRequest() override;
                std::string signalName(int signal) override {
                  std::string signalName(int signal) override;
                  unsigned long processId() override { return GetCurrentProcessId(); }
                  unsigned long processId() override;
                  void toError(std::string_view text) override {
                    void toError(std::string_view text) override;
                    std::string envValue(const char* name) override {
                      std::string envValue(const char* name) override;
                      std::string defaultLogDir(const std::string& board) override {
                        std::string defaultLogDir(const std::string& board) override;
                        platform::Platform& platform() override { return platform::host(); }
                        platform::Platform& platform() override;