#pragma once
// Engine of the single-line instructions: device queries, serial control lines,
// flags, delays, identification and the other one-shot rows of a script.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/GestProgStates.h"

namespace zentrel {

enum class TInstState : std::uint8_t {
    Idle = 0,
    WriteDeviceType = 1,
    WaitWriteDeviceType = 2,
    ReadDeviceType = 3,
    WaitDeviceType = 4,
    WaitIdentifier = 5,
    WaitChecksum = 6,
    WaitVersion = 7,
    Delay = 8,
    WaitProbe = 9,
    WaitOptions = 10,
    WaitStatusWord = 11,
    TestStatusWord = 12,
    WaitRevision = 13,
    WaitPlainAck = 14,
    WaitAck = 15,
    IspUnlock = 16,
    IspGo = 17,
    ControlLine = 18,
    StatusLine = 19,
    SetDeviceLine = 21,
    WaitSetDeviceLine = 22,
    ReadDeviceLine = 23,
    WaitDeviceLine = 24,
    Done = 25,
};

class TGestInstCourante : public TGestProgStates<TInstState, TInstState::Idle, TInstState::Done> {
public:
    TGestInstCourante(TCombuffer& buffer, THost& host);

    void Step() override;

    std::uint32_t Deadline = 0;
    std::vector<std::string> Operands;

private:
    void StepIdle();
    // Each Start* handles one letter in the idle state and leaves lines it does not own.
    void StartHash(char modifier);
    void StartB(char modifier);
    void StartDeviceType(char modifier);
    void StartFlags(char modifier);
    void StartG(char modifier);
    void StartH(char modifier);
    void StartIdentifier(char modifier);
    void StartChecksum(char modifier);
    void StartOptions(char modifier);
    void StartProbe(char modifier);
    void StartStatusWord(char modifier);
    void StartS(char modifier);
    void StartVersion(char modifier);
    void StartDelay();

    void WriteDeviceType();
    void AwaitAck(bool plain);
    void AwaitDeviceType();
    void AwaitIdentifier();
    void AwaitChecksum();
    void AwaitVersion();
    void AwaitProbe();
    void AwaitWord(std::uint8_t type, bool options);
    void AwaitRevision();
    void AwaitIspAnswer(bool go);
    void SetControlLine();
    void TestStatusLine();
    void SendDeviceLine(bool read);
    void AwaitDeviceLine();

    // Sends the request record and waits in the given state.
    void Request(std::uint8_t type, std::uint16_t address, const std::string& dataHex, TState next);
    // A result without clearing the receive text.
    void SetResult(bool value);
    // Reply value of LastRecord, or the instruction fails with "Invalid response".
    std::optional<Word> ReplyWord();
    // Reads a reply of the given type and its value; nothing while no reply is in,
    // and the instruction fails with "Invalid response" on any other reply.
    std::optional<Word> ReadReplyWord(std::uint8_t type);
    // Decimal operand of a 16-bit field, or the instruction fails with "Invalid operand".
    std::optional<Word> Operand16();
    void FailOperand();
    void FailInstruction();
    // "G"/"H" with an unknown modifier end in error without holding the claim.
    void FailUnclaimed();
    void Claim();
    char Modifier();
    std::string Operand();
};

} // namespace zentrel
