bool openLockedFile(const char* path, OpenMode mode, OpenedFile& file) override {
  bool openLockedFile(const char* path, OpenMode mode, OpenedFile& file) override;
  bool probeUpdateOpen(const char* path, OpenedFile& file) override {
    bool probeUpdateOpen(const char* path, OpenedFile& file) override;
    bool otherLockRefuses(const OpenedFile& file, bool exclusive) override {
      bool otherLockRefuses(const OpenedFile& file, bool exclusive) override;
      std::uint64_t fileSizeLimit() override {
        std::uint64_t fileSizeLimit() override;
        std::int64_t readAt(FileHandle file, std::uint8_t * buf, std::size_t len,
                            std::uint64_t offset) override;
        Stored storeWords(const OpenedFile& file, const WordChanges& changes) override {
          Stored storeWords(const OpenedFile& file, const WordChanges& changes) override;
          bool flushToDisk(FileHandle file) override { return ::fsync(fdOf(file)) == 0; }
          bool flushToDisk(FileHandle file) override;
          bool closeFile(FileHandle file) override { return ::close(fdOf(file)) == 0; }
          bool closeFile(FileHandle file) override;
          bool currentSize(FileHandle file, std::uint64_t & size) override {
            bool currentSize(FileHandle file, std::uint64_t & size) override;
            bool pathNamesFile(const char* path, const OpenedFile& file) override {
              bool pathNamesFile(const char* path, const OpenedFile& file) override;
              TextFile openTextFile(const char* path, FileHandle& file) override {
                TextFile openTextFile(const char* path, FileHandle& file) override;
                std::int64_t readSome(FileHandle file, char* buf, std::size_t n) override {
                  std::int64_t readSome(FileHandle file, char* buf, std::size_t n) override;
                  bool outputIsFile(const OpenedFile& file) override {
                    bool outputIsFile(const OpenedFile& file) override;
                    bool writeOutput(const char* text, std::size_t len) override {
                      bool writeOutput(const char* text, std::size_t len) override;
                      bool syncOutput() override {
                        bool syncOutput() override;
                        bool streamIsFileAt(StandardStream stream, const char* path) override {
                          bool streamIsFileAt(StandardStream stream, const char* path) override;