import { shownPercent, stageLabels, transferDetail, type Transfer } from '../transfer';

export function TransferProgress({ transfer }: { transfer: Transfer | null }) {
  if (!transfer) {
    return (
      <div className="transfer" aria-live="polite">
        <div className="transfer-head">
          <span>Preparing…</span>
        </div>
        <div className="progress-track" />
      </div>
    );
  }
  const percent = shownPercent(transfer.event);
  const label = stageLabels[transfer.event.stage] ?? transfer.event.stage;
  return (
    <div className="transfer" aria-live="polite">
      <div className="transfer-head">
        <span>{label}</span>
        <span className="figures">{Math.floor(percent)}%</span>
      </div>
      <div
        className="progress-track"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.floor(percent)}
      >
        <div className="progress-fill" style={{ width: `${percent}%` }} />
      </div>
      <p className="transfer-detail figures">{transferDetail(transfer)}</p>
    </div>
  );
}
